#pragma once

#include "Audio/Dsp.h"
#include "Audio/ReadMapping.h"
#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"

namespace kr {

// Writes the recordable input onto the active track's tape, one frame per
// call, on the render thread. It keeps the last recorded input frame across
// buffers and pauses in recording for the interpolation at double speed.
class TapeRecorder {
public:
    // Where a frame recorded at a place is written: the tape (none for an
    // empty slot), the position and, at double speed, a second position
    // (else −1).
    struct Target {
        TapeBuffer* tape = nullptr;
        int64_t first = 0;
        int64_t second = -1;
    };
    // The tape of the active track's current cell (its source side), at the
    // head mapped through the track's window (the cell's offset applies to
    // playback only); at double speed the frame after the head as well.
    static Target target(const TransportState::Snapshot& snap, const TapeSlots& slots,
                         const ReadMapping& mapping, const HeadPlace& place);

    // Records `rec` at a place's target. Clears the snapshot's wasCleared.
    void record(TransportState::Snapshot& snap, const Target& at, StereoFrame rec);
    // The same, finding the target.
    void record(TransportState::Snapshot& snap, const TapeSlots& slots, const ReadMapping& mapping,
                const HeadPlace& place, StereoFrame rec);

    StereoFrame previousInput() const { return prevIn_; }

private:
    StereoFrame prevIn_;
};

} // namespace kr
