#pragma once

#include "Audio/TransportState.h"

#include <cstdint>

namespace kr {

// A track's reference window on one side: heads inside the loop region play
// start, start + 1, ... start + length − 1 over and over.
struct RefWindow {
    bool on = false;
    int64_t start = 0;
    int64_t length = 0;
};

// Where one head position lies in the loop; the same for every track.
struct HeadPlace {
    int64_t head = 0;
    bool inRegion = false;
    int64_t cell = 0; // 0...kCellsPerTrack − 1
    // The first head after it in another part of the region or loop.
    int64_t nextEdge = 0;
};

// A tape frame to read or write: the slot of the tape and the frame in it.
struct TapeFrame {
    int64_t slot = 0;
    int64_t frame = 0;
};

// A stretch of heads from a start head over which a track reads one tape with
// the same window, cell and clamps: the frame read either rises by one per head
// or stays put (held by a clamp).
struct ReadRun {
    int64_t frame = 0; // read at the start head
    int64_t length = 0;
    bool rising = false;

    bool operator==(const ReadRun&) const = default;
};

// The rule that turns a track and a head position into the tape and frame it
// plays: the loop region with the track's reference window, the loop cell
// whose source side picks the tape, and the cell's offset. The render plays by
// it and the track merge bakes it into audio, so both build one from their
// own copy of the loop fields.
class ReadMapping {
public:
    ReadMapping(int64_t loopIn, int64_t loopOut, bool loopActive, int64_t loopDivisions,
                int64_t tapeLength);
    explicit ReadMapping(const TransportState::Snapshot& snap);

    int64_t regionStart() const { return regionStart_; }
    int64_t regionEnd() const { return regionEnd_; }

    HeadPlace place(int64_t head) const;

    // The head mapped through the window (when it is on and the head is in the
    // region), clamped to the tape.
    int64_t windowPosition(const HeadPlace& place, const RefWindow& window) const;

    // pos + offset, clamped to the tape.
    int64_t offsetPosition(int64_t pos, int64_t offset) const;

    // The run of heads from place.head (ending at `limit` at the latest) that
    // reads through `window` with a cell offset of `offset`. It ends where the
    // region starts or ends, the window wraps, the next cell begins, or a clamp
    // starts or stops holding the frame. limit > place.head.
    ReadRun run(const HeadPlace& place, const RefWindow& window, int64_t offset,
                int64_t limit) const;

    // The side a cell plays: its source when set (≥ 0), else the track's side.
    static int64_t sourceSide(int64_t cellSource, int64_t trackSide) {
        return cellSource >= 0 ? cellSource : trackSide;
    }

    // The whole rule for track t of a render snapshot.
    TapeFrame trackFrame(const TransportState::Snapshot& snap, int64_t track,
                         const HeadPlace& place) const;

    // The slot of the tape that track t's cell plays when the track is on
    // `side` (the tape a recording goes to).
    static int64_t cellSlot(const TransportState::Snapshot& snap, int64_t track, int64_t side,
                            const HeadPlace& place);
    // Track t's window on `side`.
    static RefWindow trackWindow(const TransportState::Snapshot& snap, int64_t track, int64_t side);

private:
    int64_t clampToTape(int64_t pos) const;
    // The head mapped through the window, before clamping.
    int64_t windowedHead(const HeadPlace& place, const RefWindow& window) const;
    // The first head after `head` at a region edge or a cell start.
    int64_t nextRegionEdge(int64_t head) const;
    int64_t nextCellStart(int64_t head) const;
    // The run over windowed positions windowed, windowed + 1, ... for as long
    // as the clamps stay as they are (unbounded when they never change).
    ReadRun clampRun(int64_t windowed, int64_t offset) const;

    int64_t loopIn_;
    int64_t regionStart_;
    int64_t regionEnd_;
    bool cellsOn_;
    int64_t cellLength_;
    int64_t lastCell_;
    int64_t tapeLength_;
};

} // namespace kr
