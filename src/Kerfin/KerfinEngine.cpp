#include "Kerfin/KerfinEngine.h"

#include "Audio/Dsp.h"
#include "Audio/KorvalinRoutingBus.h"
#include "Kerfin/KerfinState.h"
#include "Platform/Audio/AudioHardware.h"
#include "Platform/Audio/AudioOutputUnit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kr {

namespace {

float decayed(float meter, float value) {
    return std::max(meter * KerfinEngine::kMeterDecay, value);
}

} // namespace

KerfinEngine::KerfinEngine(KerfinState& state, std::optional<AudioDeviceID> deviceID)
    : KerfinEngine(state, deviceID, Environment{}) {
}

KerfinEngine::KerfinEngine(KerfinState& state, std::optional<AudioDeviceID> deviceID,
                           const Environment& environment)
    : state_(state),
      bus_(environment.routingBus ? *environment.routingBus : KorvalinRoutingBus::shared()) {
    pending_.reserve(kQueueReserve);
    drained_.reserve(kQueueReserve);
    AudioHardware& hardware = AudioHardware::system();
    deviceID_ = deviceID ? *deviceID : hardware.defaultDevice(AudioScope::output).value_or(0);
    const double nominal = hardware.nominalSampleRate(deviceID_).value_or(0);
    sampleRate_ = nominal > 0 ? nominal : 48000;
    setupUnit();
}

KerfinEngine::~KerfinEngine() {
    disposeUnit();
}

void KerfinEngine::setupUnit() {
    auto unit = std::make_unique<AudioOutputUnit>(AudioHardware::system());
    unit->setDevice(deviceID_);
    unit->setStreamFormat(AudioStreamFormat{sampleRate_, 2});
    unit->setMaximumFramesPerSlice(kMaxFrames);
    // The unit's output is silent; under JACK nothing needs to hear it.
    unit->setConnectsPorts(false);
    unit->setInternalClockWhenBusy(true);
    unit->setRenderCallback(&KerfinEngine::renderCallback, this);
    if (const AudioStatus status = unit->initialize()) {
        std::printf("Kerfin: AudioUnitInitialize failed: %d\n", status);
        std::fflush(stdout);
        return;
    }
    if (unit->runsOnInternalClock()) {
        std::printf("Kerfin: output device busy, running on an internal clock\n");
        std::fflush(stdout);
    }
    unit_ = std::move(unit);
}

void KerfinEngine::start() {
    if (!unit_) return;
    if (const AudioStatus status = unit_->start())
        std::printf("Kerfin: failed to start: %d\n", status);
    else
        std::printf("Kerfin engine started\n");
    std::fflush(stdout);
}

void KerfinEngine::disposeUnit() {
    if (unit_) unit_->dispose();
    unit_.reset();
}

void KerfinEngine::enqueue(const Command& command) {
    std::lock_guard lock(commandLock_);
    pending_.push_back(command);
}

// The render thread never waits for the main thread: while a command is
// being queued, the queue is taken on the next cycle.
std::span<const KerfinEngine::Command> KerfinEngine::drainCommands() {
    drained_.clear();
    std::unique_lock lock(commandLock_, std::try_to_lock);
    if (lock.owns_lock()) pending_.swap(drained_);
    return drained_;
}

void KerfinEngine::setAttached(bool attached) {
    attached_.store(attached, std::memory_order_release);
}

std::shared_ptr<KerfinBuffer>
KerfinEngine::exchangeCachedBuffer(std::shared_ptr<KerfinBuffer> buffer) {
    cachedBuffer_.store(buffer.get(), std::memory_order_release);
    return std::exchange(cachedOwner_, std::move(buffer));
}

AudioStatus KerfinEngine::renderCallback(void* engine, AudioRenderFlags& flags,
                                         const AudioTimeStamp& time, uint32_t frames,
                                         AudioBufferList buffers) {
    if (buffers.empty()) return kAudioNoError;
    return static_cast<KerfinEngine*>(engine)->renderAudio(flags, time, frames, buffers);
}

AudioStatus KerfinEngine::renderAudio(AudioRenderFlags&, const AudioTimeStamp&, uint32_t frames,
                                      AudioBufferList outputData) {
    bool fresh = false;
    const KerfinRenderSnapshot* const s = takeSnapshot(fresh);
    KerfinBuffer* const cached = cachedBuffer();
    KerfinBuffer* const buf = cached ? cached : (s ? s->buffer : nullptr);
    if (outputData.size() >= 2) {
        const int64_t n = std::min<int64_t>(frames, kMaxFrames);
        bus_.korvalinToKerfin.read(inputBufL_.data(), inputBufR_.data(), n);
        // Commands wait for a cycle with a copy of the state: a new engine
        // whose first cycles find the state busy, or not yet naming it, would
        // otherwise drop the triggers that waited for it.
        if (s) {
            takeRequest(*s);
            voices_.applyCommands(drainCommands(), s, buf);
        }
        const int64_t limit = renderFrames(s, buf, n, outputData);
        bus_.kerfinToKorvalinInput.write(returnBufL_.data(), returnBufR_.data(), n);
        if (buf) buf->setLength(std::max<int64_t>(0, std::min(buf->capacity(), limit)));
        // Results of an old copy wait for a cycle that gets the lock.
        if (s && fresh) publish(*s, limit);
    }
    advanceRenderCycle();
    return kAudioNoError;
}

// The state's lock is only tried: while the main thread holds it, the cycle
// plays on with the last copy.
const KerfinRenderSnapshot* KerfinEngine::takeSnapshot(bool& fresh) {
    // Until the state names this engine it may be freeing buffers at once,
    // so the cycle reads nothing of it: no snapshot, as if it were gone.
    if (!attached_.load(std::memory_order_acquire)) {
        hasSnapshot_ = false;
        return nullptr;
    }
    const uint64_t cycle = renderCycles();
    fresh = state_.tryRenderSnapshot(snapshot_);
    if (fresh) {
        hasSnapshot_ = true;
        snapshotCycle_ = cycle;
    } else if (cycle > snapshotCycle_ + 1) {
        // A buffer replaced after the copy is freed once two cycles have
        // completed: an older copy no longer vouches for its buffer, and the
        // cycle plays the engine's own.
        snapshot_.buffer = nullptr;
    }
    return hasSnapshot_ ? &snapshot_ : nullptr;
}

int64_t KerfinEngine::renderFrames(const KerfinRenderSnapshot* snap, KerfinBuffer* buf, int64_t n,
                                   AudioBufferList outputData) {
    bool armed = snap && buf && armed_;
    bool recording = snap && buf && recording_;
    const int64_t length = snap ? snap->length : (buf ? buf->length() : 0);
    int64_t limit = buf ? std::min(buf->capacity(), std::max<int64_t>(length, 0)) : 0;
    const float trigger = snap ? snap->recordTrigger : 0.1f;
    const float outVol = snap ? snap->outVol : 1.0f;
    meters_ = {};

    for (int64_t i = 0; i < n; ++i) {
        const float l = inputBufL_[i];
        const float r = inputBufR_[i];
        const float level = std::max(std::fabs(l), std::fabs(r));
        if (armed) {
            fillPreRoll(l, r);
            if (trigger <= level) {
                startTake(*buf);
                limit = recHead_;
                armed = false;
                recording = true;
            }
        }
        bool mix = !armed && !recording;
        if (recording) {
            if (recHead_ < buf->capacity()) {
                buf->setFrame(recHead_, {l, r});
                ++recHead_;
                limit = std::max(limit, recHead_);
            } else {
                // Full: the take ends and this frame is mixed again.
                recording = false;
                limit = buf->capacity();
                mix = true;
            }
        }
        float target = 0;
        if (mix) {
            float mixL = 0, mixR = 0;
            if (snap && buf && limit >= 1) voices_.mixVoices(*snap, *buf, limit, mixL, mixR);
            depopHoldL_ = softClip(mixL) * outVol;
            depopHoldR_ = softClip(mixR) * outVol;
            target = 1;
        }
        routeFrame(i, target);
        outputData[0].data[i] = 0;
        outputData[1].data[i] = 0;
        meters_.peakIn = decayed(meters_.peakIn, level);
        meters_.peakInL = decayed(meters_.peakInL, std::fabs(l));
        meters_.peakInR = decayed(meters_.peakInR, std::fabs(r));
        meters_.peakOutL = decayed(meters_.peakOutL, std::fabs(returnBufL_[i]));
        meters_.peakOutR = decayed(meters_.peakOutR, std::fabs(returnBufR_[i]));
        meters_.peakOut = decayed(meters_.peakOut, std::max(meters_.peakOutL, meters_.peakOutR));
    }
    armed_ = armed;
    recording_ = recording;
    return limit;
}

void KerfinEngine::fillPreRoll(float l, float r) {
    preRollL_[preHead_] = l;
    preRollR_[preHead_] = r;
    preHead_ = (preHead_ + 1) % kPreRollFrames;
    preFill_ = std::min(preFill_ + 1, kPreRollFrames);
}

void KerfinEngine::routeFrame(int64_t i, float target) {
    // The return fades over 64 frames, holding the last mixed sample.
    if (recRouteGain_ < target)
        recRouteGain_ = std::min(recRouteGain_ + kRouteStep, target);
    else if (recRouteGain_ > target)
        recRouteGain_ = std::max(recRouteGain_ - kRouteStep, target);
    returnBufL_[i] = recRouteGain_ * depopHoldL_;
    returnBufR_[i] = recRouteGain_ * depopHoldR_;
    if (target == 0 && recRouteGain_ <= 0.0001f) depopHoldL_ = depopHoldR_ = 0;
}

void KerfinEngine::publish(const KerfinRenderSnapshot& snap, int64_t limit) {
    KerfinRenderState published = meters_;
    published.isRecording = recording_;
    published.isRecordArmed = armed_;
    published.length = limit;
    published.voiceHeads = voices_.heads();
    published.handOverRequest = snap.handOverRequest;
    published.playbackHead = -1;
    for (int64_t head : published.voiceHeads) {
        if (head >= 0) {
            published.playbackHead = head;
            break;
        }
    }
    state_.applyRenderState(published);
}

void KerfinEngine::takeRequest(const KerfinRenderSnapshot& snap) {
    // The record flags change hands only when the main thread made a new
    // change: a snapshot that still shows an old arming never restarts a take.
    if (snap.handOverRequest == request_) return;
    request_ = snap.handOverRequest;
    // Every arming is a fresh one.
    if (snap.isRecordArmed) resetRecorder();
    armed_ = snap.isRecordArmed;
    recording_ = snap.isRecording;
}

void KerfinEngine::resetRecorder() {
    preHead_ = 0;
    preFill_ = 0;
    recHead_ = 0;
    preRollL_.fill(0);
    preRollR_.fill(0);
}

void KerfinEngine::startTake(KerfinBuffer& buffer) {
    // The most recent ring frames, oldest first, ending with the one just written.
    const int64_t count = std::min({buffer.capacity(), preFill_, kMaxPreRollCopy});
    for (int64_t k = 0; k < count; ++k) {
        const int64_t ring = (preHead_ - count + k + kPreRollFrames) % kPreRollFrames;
        buffer.setFrame(k, {preRollL_[ring], preRollR_[ring]});
    }
    recHead_ = count;
}

} // namespace kr
