#include "Audio/TrackMergeInput.h"

#include "Audio/ReadMapping.h"

#include <algorithm>

namespace kr {
namespace {

// The stereo frame `from` added to `count` frames of `to`, from frame `first`.
void addConstant(float* to, int64_t first, int64_t count, const float* from) {
    float* out = to + 2 * first;
    for (int64_t i = 0; i < 2 * count; i += 2) {
        out[i] += from[0];
        out[i + 1] += from[1];
    }
}

void addSamples(float* __restrict to, const float* __restrict from, int64_t samples) {
    for (int64_t i = 0; i < samples; ++i)
        to[i] += from[i];
}

// The frames before `frames` were written through the buffer.
void raiseWriteEnd(TapeBuffer& tape, int64_t frames) {
    tape.markWritten(0, frames);
    tape.setWriteEnd(std::clamp<int64_t>(std::max(tape.writeEnd(), frames), 0, tape.length()));
}

} // namespace

TrackMergeInput::TrackMergeInput(int64_t track, const TransportState& transport,
                                 std::span<const std::shared_ptr<TapeBuffer>> slots)
    : side(transport.trackSide.load(track)), length(transport.tapeLength),
      sampleRate(transport.sampleRate) {
    for (int64_t s = 0; s < transport.sideCount; ++s)
        tapes.push_back(slots[s * transport.slotCapacity + track]);
    const int64_t r = side * transport.slotCapacity + track;
    refOn = transport.trackRefOn.load(r);
    refStart = transport.trackRefStart.load(r);
    refLength = std::max<int64_t>(transport.trackRefLen.load(r), 1);
    const ReadMapping region(transport.loopIn, transport.loopOut, transport.loopActive,
                             transport.loopDivisions, transport.tapeLength);
    loopIn = region.regionStart();
    loopOut = region.regionEnd();
    // The region is ordered even when the loop points are not, and the render
    // keeps the cells off for such a loop; so must the merge.
    loopActive = transport.loopActive && transport.loopIn < transport.loopOut;
    divisions = transport.loopDivisions;
    for (int64_t cell = 0; cell < TransportState::kCellsPerTrack; ++cell) {
        sources[cell] = transport.cellRefSource.load(track, cell);
        offsets[cell] = transport.cellRefOffset.load(track, cell);
    }
}

std::shared_ptr<TapeBuffer> TrackMergeInput::mix(const TrackMergeInput& a,
                                                 const TrackMergeInput& b) {
    // Made by frame count: b.length ÷ b.sampleRate seconds can come back a
    // frame short, and the render reads every tape up to the transport's length.
    auto result = std::make_shared<TapeBuffer>(b.sampleRate, TapeBuffer::Frames{b.length});
    b.add(*result);
    a.add(*result);
    return result;
}

bool TrackMergeInput::usesReference() const {
    return refOn || std::ranges::any_of(sources, [](int64_t s) { return s >= 0; }) ||
           std::ranges::any_of(offsets, [](int64_t o) { return o != 0; });
}

const TapeBuffer* TrackMergeInput::sideTape(int64_t s) const {
    if (s < 0 || s >= static_cast<int64_t>(tapes.size())) return nullptr;
    return tapes[s].get();
}

int64_t TrackMergeInput::renderLength(const TapeBuffer& tape) const {
    if (!usesReference()) {
        const TapeBuffer* own = sideTape(side);
        return std::min(own ? own->writeEnd() : 0, tape.length());
    }
    int64_t recorded = 0;
    for (const auto& t : tapes)
        if (t) recorded = std::max(recorded, t->writeEnd());
    return std::min(std::max(recorded, loopOut), tape.length());
}

void TrackMergeInput::add(TapeBuffer& tape) const {
    // A plain track reads frame p at head p: its recorded frames as they are.
    if (!usesReference()) {
        addPlain(tape);
        return;
    }
    const int64_t n = renderLength(tape);
    const ReadMapping mapping(loopIn, loopOut, loopActive, divisions, length);
    const RefWindow window{.on = refOn, .start = refStart, .length = refLength};
    for (int64_t p = 0; p < n;) {
        const HeadPlace place = mapping.place(p);
        const ReadRun run = mapping.run(place, window, offsets[place.cell], n);
        if (const TapeBuffer* source =
                sideTape(ReadMapping::sourceSide(sources[place.cell], side))) {
            const float* frame = source->buffer() + 2 * run.frame;
            if (run.rising) {
                addSamples(tape.writableBuffer() + 2 * p, frame, 2 * run.length);
            } else {
                addConstant(tape.writableBuffer(), p, run.length, frame);
            }
            raiseWriteEnd(tape, p + run.length);
        }
        p += run.length;
    }
    raiseWriteEnd(tape, n);
}

void TrackMergeInput::addPlain(TapeBuffer& tape) const {
    const int64_t n = renderLength(tape);
    if (const TapeBuffer* own = sideTape(side); own && n >= 1) {
        addSamples(tape.writableBuffer(), own->buffer(), 2 * n);
        raiseWriteEnd(tape, n);
    }
}

} // namespace kr
