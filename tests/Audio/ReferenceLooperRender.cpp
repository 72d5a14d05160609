#include "ReferenceLooperRender.h"

#include "Audio/HeadAdvance.h"
#include "Platform/Audio/DenormalsOff.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kr::test {
namespace {

constexpr float kMeterDecay = 0.9995f;
// A decayed meter below this reads exactly 0, so that it never lingers in the
// subnormal range on a CPU without flush-to-zero.
constexpr float kMeterFloor = 1e-20f;

float meterValue(float value) {
    return value < kMeterFloor ? 0.0f : value;
}

// A peak meter follows a new peak at once and otherwise decays per frame.
float meter(float previous, float sample) {
    return meterValue(std::max(previous * kMeterDecay, std::fabs(sample)));
}

// A mode the looper does not know takes the input as delivered.
StereoFrame selectChannels(StereoFrame in, InputChannelMode inputChannel) {
    switch (inputChannel) {
    case InputChannelMode::leftToBoth:
        return {in.left, in.left};
    case InputChannelMode::rightToBoth:
        return {in.right, in.right};
    case InputChannelMode::monoSum: {
        const float mono = (in.left + in.right) * 0.5f;
        return {mono, mono};
    }
    default:
        return in;
    }
}

// Input mute, volume and balance.
StereoFrame inputStrip(StereoFrame in, const TransportState::Snapshot& snap) {
    if (snap.inputMuted) in = {};
    const BalanceGains gains = balanceGains(snap.inputPan);
    return {gains.left * (in.left * snap.inputVol), gains.right * (in.right * snap.inputVol)};
}

// The input heard through the active track's strip (unity without one),
// unless that track is muted.
StereoFrame withDirectMonitor(const TransportState::Snapshot& snap, StereoFrame mix,
                              StereoFrame rec) {
    const int64_t a = snap.activeTrack;
    float vol = 1;
    BalanceGains gains;
    if (a >= 0 && a < snap.trackCount) {
        if (snap.trackMuted.load(a)) return mix;
        vol = snap.trackVols.load(a);
        gains = balanceGains(snap.trackPans.load(a));
    }
    return {mix.left + gains.left * vol * snap.monVol * rec.left,
            mix.right + gains.right * vol * snap.monVol * rec.right};
}

// The seek fade after a jump of the head: silence while more than 64 frames
// remain, then a linear ramp in over the last 64.
StereoFrame seekFaded(StereoFrame out, int64_t& seekFade) {
    if (seekFade < 1) return out;
    const float gain = 1.0f - static_cast<float>(std::min<int64_t>(seekFade, 64)) / 64.0f;
    --seekFade;
    return {gain * out.left, gain * out.right};
}

// Above full scale the frame is scaled to 0.98 and the automatic gain lowered
// by the same factor, heard from the next frame.
StereoFrame attenuated(StereoFrame mix, float& outputGain) {
    const float peak = std::max(std::fabs(mix.left), std::fabs(mix.right));
    if (!(peak > 1.0f)) return mix;
    const float k = 0.98f / peak;
    outputGain = std::clamp(outputGain * k, 0.0f, 1.0f);
    return {k * mix.left, k * mix.right};
}

void silence(AudioBufferList buffers) {
    for (const AudioBuffer& buffer : buffers) {
        if (buffer.data) std::fill_n(buffer.data, buffer.byteSize / sizeof(float), 0.0f);
    }
}

} // namespace

ReferenceLooperRender::StereoBuffer::StereoBuffer(int64_t frames)
    : left(std::make_unique<float[]>(frames)), right(std::make_unique<float[]>(frames)) {
}

void ReferenceLooperRender::StereoBuffer::zero(uint32_t frames) {
    std::fill_n(left.get(), frames, 0.0f);
    std::fill_n(right.get(), frames, 0.0f);
}

void ReferenceLooperRender::StereoBuffer::zeroNonFinite(uint32_t frames) {
    kr::zeroNonFinite({left.get(), frames});
    kr::zeroNonFinite({right.get(), frames});
}

ReferenceLooperRender::ReferenceLooperRender(const Links& links, int64_t maxFrames)
    : links_(links), maxFrames_(maxFrames), sampleRate_(links.transport.sampleRate),
      input_(maxFrames), instruments_(maxFrames), bus_(maxFrames), samplerReturn_(maxFrames),
      send_(maxFrames), lpL1(sampleRate_ / 6, sampleRate_), lpR1(sampleRate_ / 6, sampleRate_),
      lpL2(sampleRate_ / 6, sampleRate_), lpR2(sampleRate_ / 6, sampleRate_),
      inputFXRack_(sampleRate_), outputFXRack_(sampleRate_) {
}

RenderStatus ReferenceLooperRender::render(RenderFlags&, const AudioTimeStamp& time,
                                           uint32_t frames, AudioBufferList output) {
    if (!hasOutputUnit_.load(std::memory_order_relaxed)) return kRenderNoError;
    const DenormalsOff denormalsOff;
    if (frames > maxFrames_) {
        silence(output);
        return kTooManyFrames;
    }
    if (output.size() < 2 || !output[0].data || !output[1].data) return kRenderNoError;
    const OutputBuffers out{output[0].data, output[1].data};

    gatherInputs(frames);
    TransportState::Snapshot snap = takeSnapshot();
    const BusInput bus = mixBus(snap, frames);
    renderInstruments(frames, time);
    // The chain processes the devices and the instruments; the bus and the
    // sampler's return join after it.
    links_.inputAUChain.process(input_.left.get(), input_.right.get(), frames, time);
    input_.zeroNonFinite(frames);
    resetSpeedFiltersOnChange(snap);

    // The loop fields stay fixed for the buffer; only the head moves.
    const ReadMapping mapping(snap);
    for (uint32_t i = 0; i < frames; ++i)
        renderFrame(snap, mapping, bus.joins, i, out);

    finishBuffer(snap, frames, time, out, bus.peak);
    return kRenderNoError;
}

void ReferenceLooperRender::gatherInputs(uint32_t frames) {
    input_.zero(frames);
    for (InputSource* source : sources_)
        source->mix(frames, input_.left.get(), input_.right.get());
    links_.samplerReturn.read(samplerReturn_.left.get(), samplerReturn_.right.get(), frames);
    samplerReturn_.zeroNonFinite(frames);
}

TransportState::Snapshot ReferenceLooperRender::takeSnapshot() {
    TransportState& transport = links_.transport;
    TransportState::RenderLock renderLock = transport.renderLock();
    std::unique_lock lock(renderLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (cachedSnap_) return *cachedSnap_;
        // No copy of our own yet (a new engine, or the output unit was
        // stopped): the one case in which the render waits for the lock.
        lock.lock();
    }
    TransportState::Snapshot snap = transport.snapshot();
    if (cachedSnap_) {
        // After a skipped write-back the transport lags behind our copy; a
        // field a command has set since keeps the command's value.
        size_t i = 0;
        forEachWrittenField(
            [&](auto& fresh, const auto& cached) {
                if (transport.writtenRevisions[i] == seenRevisions_[i]) fresh = cached;
                ++i;
            },
            snap, *cachedSnap_);
    }
    seenRevisions_ = transport.writtenRevisions;
    return snap;
}

ReferenceLooperRender::BusInput ReferenceLooperRender::mixBus(const TransportState::Snapshot& snap,
                                                              uint32_t frames) {
    halcyx_bus_host* host = links_.busReader.host();
    if (!snap.busInputEnabled || !host) return {};
    bus_.zero(frames);
    halcyx_bus_host_mix(host, bus_.left.get(), bus_.right.get(), static_cast<int32_t>(frames));
    // Other programs write the bus.
    bus_.zeroNonFinite(frames);
    BusInput bus{.joins = true};
    for (uint32_t i = 0; i < frames; ++i)
        bus.peak = std::max({bus.peak, std::fabs(bus_.left[i]), std::fabs(bus_.right[i])});
    return bus;
}

void ReferenceLooperRender::renderInstruments(uint32_t frames, const AudioTimeStamp& time) {
    instruments_.zero(frames);
    links_.instrumentRack.render(instruments_.left.get(), instruments_.right.get(), frames, time);
    instruments_.zeroNonFinite(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        input_.left[i] += instruments_.left[i];
        input_.right[i] += instruments_.right[i];
    }
}

void ReferenceLooperRender::resetSpeedFiltersOnChange(const TransportState::Snapshot& snap) {
    if (snap.tapeSpeed == prevSpeed_) return;
    for (BiquadLP* filter : {&lpL1, &lpR1, &lpL2, &lpR2})
        filter->reset();
    prevSpeed_ = snap.tapeSpeed;
}

void ReferenceLooperRender::renderFrame(TransportState::Snapshot& snap, const ReadMapping& mapping,
                                        bool busJoins, uint32_t i, const OutputBuffers& out) {
    const InputFrame in = inputFrame(snap, busJoins, i);
    if (!snap.isPlaying) {
        stoppedOutput(snap, i, in, out);
        return;
    }
    const HeadPlace place = mapping.place(snap.headPos);
    // Recorded before the tracks are read: the frame just written is heard
    // through the active track in this same frame.
    if (snap.isRecording) recorder_.record(snap, links_.tapeSlots, mapping, place, in.rec);
    playingOutput(snap, i, in, readTracks(snap, mapping, place), out);
    advanceHead(snap);
}

ReferenceLooperRender::InputFrame ReferenceLooperRender::inputFrame(TransportState::Snapshot& snap,
                                                                    bool busJoins, uint32_t i) {
    StereoFrame x{input_.left[i], input_.right[i]};
    if (busJoins) x = {x.left + bus_.left[i], x.right + bus_.right[i]};
    const StereoFrame panned = inputStrip(selectChannels(x, snap.inputChannel), snap);
    const StereoFrame mon{snap.monVol * panned.left, snap.monVol * panned.right};
    // The sampler's return is not touched by the input's mute, volume or balance.
    x = {panned.left + samplerReturn_.left[i], panned.right + samplerReturn_.right[i]};
    if (snap.tapeSpeed != TapeSpeed::normal) x = speedFiltered(x);
    x = inputFXRack_.process(x.left, x.right, snap.fx.inputFX);
    const StereoFrame rec = writeVuzuzove_.process(x.left, x.right, snap.fx.writeFX, sampleRate_);
    snap.peakInL = meter(snap.peakInL, rec.left);
    snap.peakInR = meter(snap.peakInR, rec.right);
    return {rec, mon};
}

StereoFrame ReferenceLooperRender::speedFiltered(StereoFrame in) {
    return {lpL2.process(lpL1.process(in.left)), lpR2.process(lpR1.process(in.right))};
}

ReferenceLooperRender::TrackMix
ReferenceLooperRender::readTracks(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                                  const HeadPlace& place) {
    TrackMix mix;
    for (int64_t t = 0; t < snap.trackCount; ++t) {
        // A muted track or an empty slot adds nothing and keeps its meters.
        if (snap.trackMuted.load(t)) continue;
        const TapeFrame at = mapping.trackFrame(snap, t, place);
        const TapeBuffer* tape = links_.tapeSlots.renderTape(at.slot);
        if (!tape) continue;
        const float vol = snap.trackVols.load(t);
        const BalanceGains gains = balanceGains(snap.trackPans.load(t));
        const StereoFrame played{gains.left * vol * tape->sample(2 * at.frame),
                                 gains.right * vol * tape->sample(2 * at.frame + 1)};
        mix.sum = {mix.sum.left + played.left, mix.sum.right + played.right};
        if (t == snap.activeTrack) mix.active = played;
        snap.trackPeakL.store(t, meter(snap.trackPeakL.load(t), played.left));
        snap.trackPeakR.store(t, meter(snap.trackPeakR.load(t), played.right));
    }
    return mix;
}

// While stopped the performer hears the processed input only: no master
// volume, clip, gain or fade, and the output meters show the instant value.
void ReferenceLooperRender::stoppedOutput(TransportState::Snapshot& snap, uint32_t i,
                                          const InputFrame& in, const OutputBuffers& out) {
    const StereoFrame o = outputFXRack_.process(snap.monVol * in.rec.left,
                                                snap.monVol * in.rec.right, snap.fx.outputFX);
    out.left[i] = o.left;
    out.right[i] = o.right;
    send_.left[i] = in.mon.left;
    send_.right[i] = in.mon.right;
    snap.peakOutL = meterValue(std::fabs(o.left));
    snap.peakOutR = meterValue(std::fabs(o.right));
}

void ReferenceLooperRender::playingOutput(TransportState::Snapshot& snap, uint32_t i,
                                          const InputFrame& in, const TrackMix& mix,
                                          const OutputBuffers& out) {
    const bool autoAttenuate = snap.fx.writeFX.autoAttenuate;
    const float level = (autoAttenuate ? snap.fx.outputGain : 1.0f) * snap.playVol;
    StereoFrame m{softClip(level * mix.sum.left), softClip(level * mix.sum.right)};
    // While recording the input is heard through the tape instead.
    if (!snap.isRecording) m = withDirectMonitor(snap, m, in.rec);
    if (autoAttenuate) m = attenuated(m, snap.fx.outputGain);
    const StereoFrame o =
        seekFaded(outputFXRack_.process(m.left, m.right, snap.fx.outputFX), snap.seekFade);
    out.left[i] = o.left;
    out.right[i] = o.right;
    // The sampler hears the live input and the active track alone, before the
    // output effects and the fade.
    send_.left[i] = in.mon.left + softClip(level * mix.active.left);
    send_.right[i] = in.mon.right + softClip(level * mix.active.right);
    snap.peakOutL = meter(snap.peakOutL, o.left);
    snap.peakOutR = meter(snap.peakOutR, o.right);
}

void ReferenceLooperRender::finishBuffer(TransportState::Snapshot& snap, uint32_t frames,
                                         const AudioTimeStamp& time, const OutputBuffers& out,
                                         float busBufferPeak) {
    links_.outputAUChain.process(out.left, out.right, frames, time);
    zeroNonFinite({out.left, frames});
    zeroNonFinite({out.right, frames});
    sendBuffer(frames, time, out);
    snap.busPeak = meterValue(std::max(snap.busPeak * kMeterDecay, busBufferPeak));
    cachedSnap_ = snap;
    writeBack(*cachedSnap_);
    links_.tapeSlots.renderPassCompleted();
}

// The finished buffer to the sampler, the relay and the LAN sender.
void ReferenceLooperRender::sendBuffer(uint32_t frames, const AudioTimeStamp& time,
                                       const OutputBuffers& out) {
    links_.samplerSend.write(send_.left.get(), send_.right.get(), frames);
    if (RelayRing* ring = relayRing_.load(std::memory_order_acquire))
        ring->write(out.left, out.right, frames);
    if (LanSender* sender = lanSender_.load(std::memory_order_acquire))
        sender->push(out.left, out.right, frames, time.hostTime, sampleRate_);
}

// A busy lock skips this buffer's write-back; our copy keeps the progress and
// the next successful one catches up. A field a command has set since the
// snapshot keeps the command's value, and our copy takes it too.
void ReferenceLooperRender::writeBack(TransportState::Snapshot& snap) {
    TransportState& transport = links_.transport;
    TransportState::RenderLock renderLock = transport.renderLock();
    std::unique_lock lock(renderLock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    size_t i = 0;
    forEachWrittenField(
        [&](auto& ours, auto& theirs) {
            if (transport.writtenRevisions[i] == seenRevisions_[i])
                theirs = ours;
            else
                ours = theirs;
            ++i;
        },
        snap, transport);
    seenRevisions_ = transport.writtenRevisions;
}

} // namespace kr::test
