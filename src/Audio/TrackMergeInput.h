#pragma once

#include "Audio/TapeBuffer.h"
#include "Audio/TransportState.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kr {

// One track captured for a merge: what the render reads for it at every head,
// so that the merge can bake windows, cell sources and offsets into plain audio.
// The tapes are shared with the slot table and read while the merge renders;
// everything else is a copy, untouched by later changes of the transport.
struct TrackMergeInput {
    // Captures `track` (0...255). The caller holds the transport lock; `slots`
    // is a copy of the slot table's entries in slot order.
    TrackMergeInput(int64_t track, const TransportState& transport,
                    std::span<const std::shared_ptr<TapeBuffer>> slots);

    // The two tracks rendered into a new tape of b's length: b's playback plus
    // a's, plain addition without volume, pan, mute or clipping. The inputs
    // come from one transport, so they share length and rate.
    static std::shared_ptr<TapeBuffer> mix(const TrackMergeInput& a, const TrackMergeInput& b);

    // Adds this track's playback for heads 0...n − 1 into frames 0...n − 1 of
    // `tape` and raises its writeEnd to at least n, where n reaches the last
    // recorded frame (and, with windows or cells, the loop end), within the tape.
    void add(TapeBuffer& tape) const;

    // A window, a cell source or a cell offset: the track does not simply
    // play its own tape frame by frame.
    bool usesReference() const;

    // One entry per side; empty where the track has no tape on that side.
    std::vector<std::shared_ptr<TapeBuffer>> tapes;
    int64_t side = 0;
    bool refOn = false;
    int64_t refStart = 0;
    int64_t refLength = 1; // at least 1
    // The region: the loop when loopIn < loopOut (loopOut within the tape),
    // else the whole tape.
    int64_t loopIn = 0;
    int64_t loopOut = 0;
    // Whether the loop's cells count: only for an active loop whose points
    // are in order (the region above is ordered either way).
    bool loopActive = false;
    int64_t divisions = 0;
    std::array<int64_t, TransportState::kCellsPerTrack> sources{};
    std::array<int64_t, TransportState::kCellsPerTrack> offsets{};
    int64_t length = 0;
    double sampleRate = 0;

private:
    const TapeBuffer* sideTape(int64_t side) const;
    // Frames of `tape` that add() renders into.
    int64_t renderLength(const TapeBuffer& tape) const;
    // The recorded frames of the current side's tape, added as they are.
    void addPlain(TapeBuffer& tape) const;
};

} // namespace kr
