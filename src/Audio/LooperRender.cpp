#include "Audio/LooperRender.h"

#include "Audio/HeadAdvance.h"
#include "Audio/PeakMeter.h"
#include "Platform/Audio/DenormalsOff.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace kr {
namespace {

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

LooperRender::StereoBuffer::StereoBuffer(int64_t frames)
    : left(std::make_unique<float[]>(frames)), right(std::make_unique<float[]>(frames)) {
}

void LooperRender::StereoBuffer::zero(uint32_t frames) {
    std::fill_n(left.get(), frames, 0.0f);
    std::fill_n(right.get(), frames, 0.0f);
}

void LooperRender::StereoBuffer::zeroNonFinite(uint32_t frames) {
    kr::zeroNonFinite({left.get(), frames});
    kr::zeroNonFinite({right.get(), frames});
}

LooperRender::LooperRender(const Links& links, int64_t maxFrames)
    : links_(links), maxFrames_(maxFrames), sampleRate_(links.transport.sampleRate),
      input_(maxFrames), instruments_(maxFrames), bus_(maxFrames), samplerReturn_(maxFrames),
      send_(maxFrames), lpL1(sampleRate_ / 6, sampleRate_), lpR1(sampleRate_ / 6, sampleRate_),
      lpL2(sampleRate_ / 6, sampleRate_), lpR2(sampleRate_ / 6, sampleRate_),
      inputFXRack_(sampleRate_), outputFXRack_(sampleRate_), rec_(maxFrames), mon_(maxFrames),
      sum_(maxFrames), active_(maxFrames), places_(std::make_unique<HeadPlace[]>(maxFrames)),
      recording_(std::make_unique<bool[]>(maxFrames)),
      targets_(std::make_unique<TapeRecorder::Target[]>(maxFrames)),
      lastWrite_(std::make_unique<int64_t[]>(kWriteSpan(maxFrames))),
      segments_(std::make_unique<Segment[]>(maxFrames)),
      interleavedPlay_(kInterleavedTracks * maxFrames),
      interleavedHeard_(std::make_unique<bool[]>(kInterleavedTracks * maxFrames)),
      trackMeters_(maxFrames) {
}

RenderStatus LooperRender::render(RenderFlags&, const AudioTimeStamp& time, uint32_t frames,
                                  AudioBufferList output) {
    if (!hasOutputUnit_.load(std::memory_order_relaxed)) return kRenderNoError;
    const DenormalsOff denormalsOff;
    // The misses of the burst overlap each other and the input's processing.
    nextBuffer_.issue();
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
    // The effects' settings stay fixed for the buffer as well.
    inputFXRack_.prepare(snap.fx.inputFX);
    outputFXRack_.prepare(snap.fx.outputFX);
    writeVuzuzove_.prepare(snap.fx.writeFX, sampleRate_);
    const uint32_t playing = runTransport(snap, mapping, bus.joins, frames);
    recordAndReadTracks(snap, mapping, playing);
    noteNextBuffer(snap, mapping);
    for (uint32_t i = 0; i < frames; ++i) {
        const InputFrame in{{rec_.left[i], rec_.right[i]}, {mon_.left[i], mon_.right[i]}};
        if (i < playing) {
            const TrackMix mix{{sum_.left[i], sum_.right[i]}, {active_.left[i], active_.right[i]}};
            playingOutput(snap, i, in, mix, recording_[i], out);
        } else {
            stoppedOutput(snap, i, in, out);
        }
    }
    outputFXRack_.process(out.left, out.right, frames);
    fadeAndMeterOutput(snap, playing, frames, out);

    finishBuffer(snap, frames, time, out, bus.peak);
    links_.tapeSlots.renderPassCompleted();
    return kRenderNoError;
}

void LooperRender::gatherInputs(uint32_t frames) {
    input_.zero(frames);
    for (InputSource* source : sources_)
        source->mix(frames, input_.left.get(), input_.right.get());
    links_.samplerReturn.read(samplerReturn_.left.get(), samplerReturn_.right.get(), frames);
    samplerReturn_.zeroNonFinite(frames);
}

TransportState::Snapshot LooperRender::takeSnapshot() {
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

LooperRender::BusInput LooperRender::mixBus(const TransportState::Snapshot& snap, uint32_t frames) {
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

void LooperRender::renderInstruments(uint32_t frames, const AudioTimeStamp& time) {
    instruments_.zero(frames);
    links_.instrumentRack.render(instruments_.left.get(), instruments_.right.get(), frames, time);
    instruments_.zeroNonFinite(frames);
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

// The input path and the head of every frame. The head's advance does not
// depend on what the tracks hold, so the whole buffer's heads are known before
// any track is read. Once the transport stops it stays stopped for the buffer.
uint32_t LooperRender::runTransport(TransportState::Snapshot& snap, const ReadMapping& mapping,
                                    bool busJoins, uint32_t frames) {
    processInput(snap, busJoins, frames);
    uint32_t playing = 0;
    for (; playing < frames && snap.isPlaying; ++playing) {
        places_[playing] = mapping.place(snap.headPos);
        recording_[playing] = snap.isRecording;
        advanceHead(snap);
    }
    return playing;
}

// Recording comes before the reads, so that the frame just written is heard
// through the active track in the same frame. Where a write lands on a tape
// frame that an earlier frame of the buffer reads, the tracks that play the
// recorded tapes go frame by frame beside the recording instead, so that the
// read still sees the tape as it was then; the others cannot hear the writes.
void LooperRender::recordAndReadTracks(TransportState::Snapshot& snap, const ReadMapping& mapping,
                                       uint32_t playing) {
    if (playing == 0) return;
    sum_.zero(playing);
    active_.zero(playing);
    findSegments(playing);
    findTargets(snap, mapping, playing);
    interleavedCount_ = 0;
    if (!writesUnderEarlierReads(snap, mapping, playing)) {
        for (uint32_t j = 0; j < playing; ++j)
            record(snap, j);
    } else if (findInterleavedTracks(snap)) {
        recordInterleaved(snap, mapping, playing);
    } else {
        for (uint32_t j = 0; j < playing; ++j) {
            record(snap, j);
            readTracksAt(snap, mapping, j);
        }
        return;
    }
    readTracks(snap, mapping, playing);
}

void LooperRender::readTracks(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                              uint32_t playing) {
    // A track reads too little of its tape per buffer for the processor to see
    // the next read coming, and 256 tapes do not stay in cache: each track's
    // lines are asked for a few tracks ahead of its read. (Asked for all at
    // the end of a buffer, they stall on memory there and may be gone, or on
    // another core, when the next buffer comes.)
    const int64_t span = places_[playing - 1].head - places_[0].head;
    for (int64_t t = 0; t < kPrefetchTracks; ++t)
        prefetchTrack(snap, mapping, t, places_[0], span);
    int64_t next = 0; // the next interleaved track
    for (int64_t first = 0; first < snap.trackCount; first += TrackMeters::kTracks) {
        const int64_t count = std::min(TrackMeters::kTracks, snap.trackCount - first);
        trackMeters_.begin();
        for (int64_t m = 0; m < count; ++m) {
            const int64_t track = first + m;
            prefetchTrack(snap, mapping, track + kPrefetchTracks, places_[0], span);
            if (next < interleavedCount_ && interleaved_[next] == track)
                mixInterleaved(snap, next++, m, playing);
            else
                readTrack(snap, mapping, track, m);
        }
        trackMeters_.update(snap, first, count, playing);
    }
}

bool LooperRender::findInterleavedTracks(const TransportState::Snapshot& snap) {
    // The recording writes only the active track's tapes.
    std::array<const TapeBuffer*, kSides> recorded{};
    for (int64_t side = 0; side < kSides; ++side)
        recorded[side] = links_.tapeSlots.renderTape(TapeSlots::slotIndex(side, snap.activeTrack));
    interleavedCount_ = 0;
    for (int64_t t = 0; t < snap.trackCount; ++t) {
        if (snap.trackMuted.load(t) || std::ranges::none_of(recorded, [&](const TapeBuffer* tape) {
                return tape && readsTape(t, tape);
            }))
            continue;
        if (interleavedCount_ == kInterleavedTracks) return false;
        interleaved_[interleavedCount_++] = t;
    }
    return true;
}

void LooperRender::recordInterleaved(TransportState::Snapshot& snap, const ReadMapping& mapping,
                                     uint32_t playing) {
    std::array<BalanceGains, kInterleavedTracks> gains;
    for (int64_t n = 0; n < interleavedCount_; ++n)
        gains[n] = trackGains(snap, interleaved_[n]);
    for (uint32_t j = 0; j < playing; ++j) {
        record(snap, j);
        for (int64_t n = 0; n < interleavedCount_; ++n) {
            const std::optional<StereoFrame> played =
                playedAt(snap, mapping, interleaved_[n], gains[n], j);
            const int64_t i = n * maxFrames_ + j;
            interleavedHeard_[i] = played.has_value();
            if (!played) continue;
            interleavedPlay_.left[i] = played->left;
            interleavedPlay_.right[i] = played->right;
        }
    }
}

// As readTrack does, frame by frame from what the track played.
void LooperRender::mixInterleaved(const TransportState::Snapshot& snap, int64_t n, int64_t member,
                                  uint32_t playing) {
    const float* left = interleavedPlay_.left.get() + n * maxFrames_;
    const float* right = interleavedPlay_.right.get() + n * maxFrames_;
    const bool* heard = interleavedHeard_.get() + n * maxFrames_;
    const bool active = interleaved_[n] == snap.activeTrack;
    for (uint32_t j = 0; j < playing; ++j) {
        if (!heard[j]) {
            trackMeters_.silent(member, j, 1);
            continue;
        }
        sum_.left[j] += left[j];
        sum_.right[j] += right[j];
        if (active) {
            active_.left[j] = left[j];
            active_.right[j] = right[j];
        }
        trackMeters_.played(member, j).note(0, left[j], right[j]);
    }
}

void LooperRender::record(TransportState::Snapshot& snap, uint32_t j) {
    if (recording_[j]) recorder_.record(snap, targets_[j], {rec_.left[j], rec_.right[j]});
}

// Recording changes none of what a target depends on: each recorded frame's is
// found once, for the overlap check and the write.
void LooperRender::findTargets(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                               uint32_t playing) {
    for (uint32_t j = 0; j < playing; ++j)
        if (recording_[j])
            targets_[j] = TapeRecorder::target(snap, links_.tapeSlots, mapping, places_[j]);
}

// Stretches of frames over which the head rises by one per frame.
void LooperRender::findSegments(uint32_t playing) {
    segmentCount_ = 0;
    for (uint32_t j = 0; j < playing; ++j) {
        if (j > 0 && places_[j].head == places_[j - 1].head + 1)
            ++segments_[segmentCount_ - 1].length;
        else
            segments_[segmentCount_++] = {j, 1};
    }
}

template <class Visit>
void LooperRender::forEachRun(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                              int64_t track, Visit&& visit) const {
    const int64_t side = snap.trackSide.load(track);
    const RefWindow window = ReadMapping::trackWindow(snap, track, side);
    for (uint32_t s = 0; s < segmentCount_; ++s) {
        uint32_t j = segments_[s].start;
        HeadPlace place = places_[j];
        const int64_t end = place.head + segments_[s].length;
        while (true) {
            const int64_t offset = snap.cellRefOffset.load(track, place.cell);
            const ReadRun run = mapping.run(place, window, offset, end);
            visit(j, run,
                  links_.tapeSlots.renderTape(ReadMapping::cellSlot(snap, track, side, place)));
            j += static_cast<uint32_t>(run.length);
            if (place.head + run.length >= end) break;
            place = mapping.place(place.head + run.length);
        }
    }
}

bool LooperRender::writesUnderEarlierReads(const TransportState::Snapshot& snap,
                                           const ReadMapping& mapping, uint32_t playing) {
    const TapeBuffer* written = nullptr;
    int64_t lo = std::numeric_limits<int64_t>::max();
    int64_t hi = std::numeric_limits<int64_t>::min();
    for (uint32_t j = 0; j < playing; ++j) {
        if (!recording_[j]) continue;
        const TapeRecorder::Target& at = targets_[j];
        if (!at.tape) continue;
        // A cell change onto another tape: not worth the bookkeeping.
        if (written && at.tape != written) return true;
        written = at.tape;
        lo = std::min(lo, at.first);
        hi = std::max(hi, at.first);
        if (at.second >= 0) {
            lo = std::min(lo, at.second);
            hi = std::max(hi, at.second);
        }
    }
    if (!written) return false;
    if (hi - lo >= kWriteSpan(maxFrames_)) return true;
    std::fill_n(lastWrite_.get(), hi - lo + 1, -1);
    for (uint32_t j = 0; j < playing; ++j) {
        if (!recording_[j] || !targets_[j].tape) continue;
        lastWrite_[targets_[j].first - lo] = j;
        if (targets_[j].second >= 0) lastWrite_[targets_[j].second - lo] = j;
    }
    for (int64_t t = 0; t < snap.trackCount; ++t) {
        if (snap.trackMuted.load(t) || !readsTape(t, written)) continue;
        bool under = false;
        forEachRun(snap, mapping, t, [&](uint32_t j, const ReadRun& run, const TapeBuffer* tape) {
            if (tape != written) return;
            for (int64_t k = 0; k < run.length && !under; ++k) {
                const int64_t pos = run.rising ? run.frame + k : run.frame;
                under = pos >= lo && pos <= hi && lastWrite_[pos - lo] > j + k;
            }
        });
        if (under) return true;
    }
    return false;
}

bool LooperRender::readsTape(int64_t track, const TapeBuffer* tape) const {
    for (int64_t side = 0; side < kSides; ++side)
        if (links_.tapeSlots.renderTape(TapeSlots::slotIndex(side, track)) == tape) return true;
    return false;
}

void LooperRender::prefetchTrack(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                                 int64_t track, const HeadPlace& place, int64_t span) const {
    if (track >= snap.trackCount || snap.trackMuted.load(track)) return;
    const TapeFrame at = mapping.trackFrame(snap, track, place);
    if (const TapeBuffer* tape = links_.tapeSlots.renderTape(at.slot))
        tape->prefetch(at.frame, at.frame + span);
}

// One track's playback for the whole buffer, run by run, into the mix and its
// group's meters. Its gains, mute and slot are looked up once per buffer (per
// run for the slot).
void LooperRender::readTrack(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                             int64_t track, int64_t member) {
    // A muted track or an empty slot adds nothing and keeps its meters.
    if (snap.trackMuted.load(track)) return;
    const BalanceGains gains = trackGains(snap, track);
    const bool active = track == snap.activeTrack;
    // Where the last run ends, the next buffer goes on unless the head jumps.
    const TapeBuffer* lastTape = nullptr;
    int64_t lastEnd = 0;
    forEachRun(snap, mapping, track, [&](uint32_t j, const ReadRun& run, const TapeBuffer* tape) {
        lastTape = tape;
        lastEnd = run.rising ? run.frame + run.length : run.frame;
        if (!tape) {
            trackMeters_.silent(member, j, static_cast<uint32_t>(run.length));
            return;
        }
        const OutputBuffers sum{sum_.left.get() + j, sum_.right.get() + j};
        const OutputBuffers alone =
            active ? OutputBuffers{active_.left.get() + j, active_.right.get() + j}
                   : OutputBuffers{nullptr, nullptr};
        playRun(tape->samples(), run, gains, sum, alone, trackMeters_.played(member, j));
    });
    if (lastTape) noteWindow(*lastTape, lastEnd);
}

void LooperRender::noteWindow(const TapeBuffer& tape, int64_t frame) {
    // The tape's fields that a read looks at lie at its start.
    nextBuffer_.add(&tape, 64);
    // Only its address is taken: asking for a line is no access, not even one
    // past the tape's end.
    nextBuffer_.add(tape.buffer() + TapeBuffer::kChannels * frame,
                    kBurstFrames * TapeBuffer::kChannels * sizeof(float));
}

void LooperRender::noteNextBuffer(const TransportState::Snapshot& snap,
                                  const ReadMapping& mapping) {
    if (!snap.isPlaying) return;
    const auto tracks = static_cast<size_t>(snap.trackCount);
    const auto noteArray = [&](const auto& array, int64_t first) {
        nextBuffer_.add(array.address(first), tracks * sizeof(*array.address(first)));
    };
    noteArray(snap.trackMuted, 0);
    noteArray(snap.trackSide, 0);
    noteArray(snap.trackVols, 0);
    noteArray(snap.trackPans, 0);
    noteArray(snap.trackPeakL, 0);
    noteArray(snap.trackPeakR, 0);
    // The tracks' entries of the cell the next buffer starts in lie side by side.
    const HeadPlace next = mapping.place(snap.headPos);
    nextBuffer_.add(snap.cellRefSource.cellRun(next.cell), tracks * sizeof(int64_t));
    nextBuffer_.add(snap.cellRefOffset.cellRun(next.cell), tracks * sizeof(int64_t));
    for (int64_t side = 0; side < kSides; ++side) {
        const int64_t first = TapeSlots::slotIndex(side, 0);
        noteArray(snap.trackRefOn, first);
        noteArray(snap.trackRefStart, first);
        noteArray(snap.trackRefLen, first);
        nextBuffer_.add(links_.tapeSlots.renderSlotAddress(first), tracks * sizeof(TapeBuffer*));
    }
    if (!snap.isRecording) return;
    const TapeRecorder::Target at = TapeRecorder::target(snap, links_.tapeSlots, mapping, next);
    if (at.tape) noteWindow(*at.tape, at.first);
}

// One run at the track's gains: added to `sum`, stored to `alone` (the active
// track's share, unless null) and noted for the meters. Everything by value, as
// the tape's atomic loads make the compiler reload what lies in memory.
void LooperRender::playRun(const TapeBuffer::Samples tape, const ReadRun run,
                           const BalanceGains gains, const OutputBuffers sum,
                           const OutputBuffers alone, const TrackMeters::Notes meter) {
    int64_t k = 0;
    // A rising run four frames at a time as vectors: the tape's atomic loads
    // keep the compiler from doing it itself.
    const Four pairGains{gains.left, gains.right, gains.left, gains.right};
    for (; run.rising && k + 4 <= run.length; k += 4) {
        const Four first = pairGains * tape.framePairs(run.frame + k);
        const Four second = pairGains * tape.framePairs(run.frame + k + 2);
        const Four l = __builtin_shufflevector(first, second, 0, 2, 4, 6);
        const Four r = __builtin_shufflevector(first, second, 1, 3, 5, 7);
        storeFour(sum.left + k, loadFour(sum.left + k) + l);
        storeFour(sum.right + k, loadFour(sum.right + k) + r);
        if (alone.left) {
            storeFour(alone.left + k, l);
            storeFour(alone.right + k, r);
        }
        meter.note(k, first, second);
    }
    const int64_t step = run.rising ? 1 : 0;
    for (; k < run.length; ++k) {
        const int64_t f = run.frame + step * k;
        const float l = gains.left * tape[2 * f];
        const float r = gains.right * tape[2 * f + 1];
        sum.left[k] += l;
        sum.right[k] += r;
        if (alone.left) {
            alone.left[k] = l;
            alone.right[k] = r;
        }
        meter.note(k, l, r);
    }
}

// The input effects run over the whole buffer at once, between the strip and
// the write effects.
void LooperRender::processInput(TransportState::Snapshot& snap, bool busJoins, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        StereoFrame x{input_.left[i], input_.right[i]};
        if (busJoins) x = {x.left + bus_.left[i], x.right + bus_.right[i]};
        const StereoFrame panned = inputStrip(selectChannels(x, snap.inputChannel), snap);
        mon_.left[i] = snap.monVol * panned.left;
        mon_.right[i] = snap.monVol * panned.right;
        // The sampler's return is not touched by the input's mute, volume or balance.
        x = {panned.left + samplerReturn_.left[i], panned.right + samplerReturn_.right[i]};
        if (snap.tapeSpeed != TapeSpeed::normal) x = speedFiltered(x);
        rec_.left[i] = x.left;
        rec_.right[i] = x.right;
    }
    inputFXRack_.process(rec_.left.get(), rec_.right.get(), frames);
    writeVuzuzove_.process(rec_.left.get(), rec_.right.get(), frames);
    for (uint32_t i = 0; i < frames; ++i) {
        snap.peakInL = meter(snap.peakInL, rec_.left[i]);
        snap.peakInR = meter(snap.peakInR, rec_.right[i]);
    }
}

StereoFrame LooperRender::speedFiltered(StereoFrame in) {
    return {lpL2.process(lpL1.process(in.left)), lpR2.process(lpR1.process(in.right))};
}

// Every track at frame j, for a buffer that goes frame by frame.
void LooperRender::readTracksAt(const TransportState::Snapshot& snap, const ReadMapping& mapping,
                                uint32_t j) {
    StereoFrame sum;
    for (int64_t t = 0; t < snap.trackCount; ++t) {
        if (snap.trackMuted.load(t)) continue;
        const std::optional<StereoFrame> played =
            playedAt(snap, mapping, t, trackGains(snap, t), j);
        if (!played) continue;
        sum = {sum.left + played->left, sum.right + played->right};
        if (t == snap.activeTrack) {
            active_.left[j] = played->left;
            active_.right[j] = played->right;
        }
        snap.trackPeakL.store(t, meter(snap.trackPeakL.load(t), played->left));
        snap.trackPeakR.store(t, meter(snap.trackPeakR.load(t), played->right));
    }
    sum_.left[j] = sum.left;
    sum_.right[j] = sum.right;
}

BalanceGains LooperRender::trackGains(const TransportState::Snapshot& snap, int64_t track) {
    const float vol = snap.trackVols.load(track);
    const BalanceGains balance = balanceGains(snap.trackPans.load(track));
    return {balance.left * vol, balance.right * vol};
}

std::optional<StereoFrame> LooperRender::playedAt(const TransportState::Snapshot& snap,
                                                  const ReadMapping& mapping, int64_t track,
                                                  BalanceGains gains, uint32_t j) const {
    const TapeFrame at = mapping.trackFrame(snap, track, places_[j]);
    const TapeBuffer* tape = links_.tapeSlots.renderTape(at.slot);
    if (!tape) return std::nullopt;
    return StereoFrame{gains.left * tape->sample(2 * at.frame),
                       gains.right * tape->sample(2 * at.frame + 1)};
}

// While stopped the performer hears the processed input only: no master
// volume, clip, gain or fade. The output effects follow.
void LooperRender::stoppedOutput(const TransportState::Snapshot& snap, uint32_t i,
                                 const InputFrame& in, const OutputBuffers& out) {
    out.left[i] = snap.monVol * in.rec.left;
    out.right[i] = snap.monVol * in.rec.right;
    send_.left[i] = in.mon.left;
    send_.right[i] = in.mon.right;
}

void LooperRender::playingOutput(TransportState::Snapshot& snap, uint32_t i, const InputFrame& in,
                                 const TrackMix& mix, bool recording, const OutputBuffers& out) {
    const bool autoAttenuate = snap.fx.writeFX.autoAttenuate;
    const float level = (autoAttenuate ? snap.fx.outputGain : 1.0f) * snap.playVol;
    StereoFrame m{softClip(level * mix.sum.left), softClip(level * mix.sum.right)};
    // While recording the input is heard through the tape instead.
    if (!recording) m = withDirectMonitor(snap, m, in.rec);
    if (autoAttenuate) m = attenuated(m, snap.fx.outputGain);
    out.left[i] = m.left;
    out.right[i] = m.right;
    // The sampler hears the live input and the active track alone, before the
    // output effects and the fade.
    send_.left[i] = in.mon.left + softClip(level * mix.active.left);
    send_.right[i] = in.mon.right + softClip(level * mix.active.right);
}

// After the output effects: the seek fade of the playing frames, and the
// output meters, which show the instant value while stopped.
void LooperRender::fadeAndMeterOutput(TransportState::Snapshot& snap, uint32_t playing,
                                      uint32_t frames, const OutputBuffers& out) {
    for (uint32_t i = 0; i < frames; ++i) {
        const StereoFrame o{out.left[i], out.right[i]};
        if (i < playing) {
            const StereoFrame faded = seekFaded(o, snap.seekFade);
            out.left[i] = faded.left;
            out.right[i] = faded.right;
            snap.peakOutL = meter(snap.peakOutL, faded.left);
            snap.peakOutR = meter(snap.peakOutR, faded.right);
        } else {
            snap.peakOutL = meterValue(std::fabs(o.left));
            snap.peakOutR = meterValue(std::fabs(o.right));
        }
    }
}

void LooperRender::finishBuffer(TransportState::Snapshot& snap, uint32_t frames,
                                const AudioTimeStamp& time, const OutputBuffers& out,
                                float busBufferPeak) {
    links_.outputAUChain.process(out.left, out.right, frames, time);
    zeroNonFinite({out.left, frames});
    zeroNonFinite({out.right, frames});
    sendBuffer(frames, time, out);
    snap.busPeak = meterValue(std::max(snap.busPeak * kMeterDecay, busBufferPeak));
    cachedSnap_ = snap;
    writeBack(*cachedSnap_);
}

// The finished buffer to the sampler, the relay and the LAN sender.
void LooperRender::sendBuffer(uint32_t frames, const AudioTimeStamp& time,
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
void LooperRender::writeBack(TransportState::Snapshot& snap) {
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

} // namespace kr
