#include "Audio/LooperRender.h"

#include "Audio/HeadAdvance.h"

#include <algorithm>
#include <cmath>

namespace kr {
namespace {

constexpr float kMeterDecay = 0.9995f;

// A peak meter follows a new peak at once and otherwise decays per frame.
float meter(float previous, float sample) {
    return std::max(previous * kMeterDecay, std::fabs(sample));
}

// 1: left to both, 2: right to both, 3: mono sum; anything else as delivered.
StereoFrame selectChannels(StereoFrame in, int64_t inputChannel) {
    switch (inputChannel) {
    case 1:
        return {in.left, in.left};
    case 2:
        return {in.right, in.right};
    case 3: {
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

void silence(AudioBufferList buffers) {
    for (const AudioBuffer& buffer : buffers) {
        if (buffer.data) std::fill_n(buffer.data, buffer.byteSize / sizeof(float), 0.0f);
    }
}

} // namespace

LooperRender::StereoBuffer::StereoBuffer(int64_t frames)
    : left(std::make_unique<float[]>(frames)), right(std::make_unique<float[]>(frames)) {
}

void LooperRender::StereoBuffer::zero(uint32_t frames) {
    std::fill_n(left.get(), frames, 0.0f);
    std::fill_n(right.get(), frames, 0.0f);
}

LooperRender::LooperRender(const Links& links, int64_t maxFrames)
    : links_(links), maxFrames_(maxFrames), sampleRate_(links.transport.sampleRate),
      input_(maxFrames), instruments_(maxFrames), bus_(maxFrames), samplerReturn_(maxFrames),
      lpL1(sampleRate_ / 6, sampleRate_), lpR1(sampleRate_ / 6, sampleRate_),
      lpL2(sampleRate_ / 6, sampleRate_), lpR2(sampleRate_ / 6, sampleRate_),
      inputFXRack_(sampleRate_) {
}

RenderStatus LooperRender::render(RenderFlags&, const AudioTimeStamp& time, uint32_t frames,
                                  AudioBufferList output) {
    if (!hasOutputUnit_.load(std::memory_order_relaxed)) return kRenderNoError;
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
    resetSpeedFiltersOnChange(snap);

    // The loop fields stay fixed for the buffer; only the head moves.
    const ReadMapping mapping(snap);
    for (uint32_t i = 0; i < frames; ++i)
        renderFrame(snap, mapping, bus.joins, i, out);

    finishBuffer(snap, frames, time, out, bus.peak);
    return kRenderNoError;
}

void LooperRender::gatherInputs(uint32_t frames) {
    input_.zero(frames);
    for (InputSource* source : sources_)
        source->mix(frames, input_.left.get(), input_.right.get());
    links_.samplerReturn.read(samplerReturn_.left.get(), samplerReturn_.right.get(), frames);
}

TransportState::Snapshot LooperRender::takeSnapshot() {
    TransportState& transport = links_.transport;
    if (transport.try_lock()) {
        std::lock_guard lock(transport, std::adopt_lock);
        return transport.snapshot();
    }
    if (cachedSnap_) return *cachedSnap_;
    // No copy of our own yet (a new engine, or the output unit was stopped):
    // the one case in which the render waits for the lock.
    std::lock_guard lock(transport);
    return transport.snapshot();
}

LooperRender::BusInput LooperRender::mixBus(const TransportState::Snapshot& snap, uint32_t frames) {
    halcyx_bus_host* host = links_.busReader.host();
    if (!snap.busInputEnabled || !host) return {};
    bus_.zero(frames);
    halcyx_bus_host_mix(host, bus_.left.get(), bus_.right.get(), static_cast<int32_t>(frames));
    BusInput bus{.joins = true};
    for (uint32_t i = 0; i < frames; ++i)
        bus.peak = std::max({bus.peak, std::fabs(bus_.left[i]), std::fabs(bus_.right[i])});
    return bus;
}

void LooperRender::renderInstruments(uint32_t frames, const AudioTimeStamp& time) {
    instruments_.zero(frames);
    links_.instrumentRack.render(instruments_.left.get(), instruments_.right.get(), frames, time);
    for (uint32_t i = 0; i < frames; ++i) {
        input_.left[i] += instruments_.left[i];
        input_.right[i] += instruments_.right[i];
    }
}

void LooperRender::resetSpeedFiltersOnChange(const TransportState::Snapshot& snap) {
    if (snap.tapeSpeed == prevSpeed_) return;
    for (BiquadLP* filter : {&lpL1, &lpR1, &lpL2, &lpR2})
        filter->reset();
    prevSpeed_ = snap.tapeSpeed;
}

void LooperRender::renderFrame(TransportState::Snapshot& snap, const ReadMapping& mapping,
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

LooperRender::InputFrame LooperRender::inputFrame(TransportState::Snapshot& snap, bool busJoins,
                                                  uint32_t i) {
    StereoFrame x{input_.left[i], input_.right[i]};
    if (busJoins) x = {x.left + bus_.left[i], x.right + bus_.right[i]};
    const StereoFrame panned = inputStrip(selectChannels(x, snap.inputChannel), snap);
    const StereoFrame mon{snap.monVol * panned.left, snap.monVol * panned.right};
    // The sampler's return is not touched by the input's mute, volume or balance.
    x = {panned.left + samplerReturn_.left[i], panned.right + samplerReturn_.right[i]};
    if (snap.tapeSpeed != 0) x = speedFiltered(x);
    x = inputFXRack_.process(x.left, x.right, snap.fx.inputFX);
    const StereoFrame rec = writeVuzuzove_.process(x.left, x.right, snap.fx.writeFX, sampleRate_);
    snap.peakInL = meter(snap.peakInL, rec.left);
    snap.peakInR = meter(snap.peakInR, rec.right);
    return {rec, mon};
}

StereoFrame LooperRender::speedFiltered(StereoFrame in) {
    return {lpL2.process(lpL1.process(in.left)), lpR2.process(lpR1.process(in.right))};
}

LooperRender::TrackMix LooperRender::readTracks(const TransportState::Snapshot& snap,
                                                const ReadMapping& mapping,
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

void LooperRender::stoppedOutput(TransportState::Snapshot&, uint32_t i, const InputFrame&,
                                 const OutputBuffers& out) {
    out.left[i] = 0;
    out.right[i] = 0;
}

void LooperRender::playingOutput(TransportState::Snapshot&, uint32_t i, const InputFrame&,
                                 const TrackMix&, const OutputBuffers& out) {
    out.left[i] = 0;
    out.right[i] = 0;
}

void LooperRender::finishBuffer(const TransportState::Snapshot& snap, uint32_t frames,
                                const AudioTimeStamp& time, const OutputBuffers& out,
                                float busBufferPeak) {
    links_.outputAUChain.process(out.left, out.right, frames, time);
    cachedSnap_ = snap;
    writeBack(snap, busBufferPeak);
    links_.tapeSlots.renderPassCompleted();
}

void LooperRender::writeBack(const TransportState::Snapshot& snap, float busBufferPeak) {
    TransportState& t = links_.transport;
    // A busy lock skips this buffer's write-back; the next one catches up.
    if (!t.try_lock()) return;
    std::lock_guard lock(t, std::adopt_lock);
    t.headPos = snap.headPos;
    t.isPlaying = snap.isPlaying;
    t.isRecording = snap.isRecording;
    t.halfSpeedCounter = snap.halfSpeedCounter;
    t.oneShotEnd = snap.oneShotEnd;
    t.seekFade = snap.seekFade;
    t.phantomHead = snap.phantomHead;
    t.phantomActive = snap.phantomActive;
    t.wasCleared = snap.wasCleared;
    t.activeTrack = snap.activeTrack;
    t.peakInL = snap.peakInL;
    t.peakInR = snap.peakInR;
    t.peakOutL = snap.peakOutL;
    t.peakOutR = snap.peakOutR;
    t.fx.outputGain = snap.fx.outputGain;
    t.busPeak = std::max(snap.busPeak * kMeterDecay, busBufferPeak);
}

} // namespace kr
