#include "State/Actions.h"

#include "State/TrackRows.h"

namespace kr {

std::shared_ptr<TapeBuffer> Actions::newTape() const {
    // By frame count: length ÷ rate seconds can come back a frame short.
    return std::make_shared<TapeBuffer>(transport_.sampleRate,
                                        TapeBuffer::Frames{transport_.tapeLength});
}

void Actions::moveTrack(TransportState& t, int64_t from, int64_t to) {
    for (int64_t side = 0; side < t.sideCount; ++side) {
        const int64_t source = slotIndex(side, from);
        const int64_t target = slotIndex(side, to);
        tapeSlots_.install(target, tapeSlots_.tape(source));
        t.trackRefOn.store(target, t.trackRefOn.load(source));
        t.trackRefStart.store(target, t.trackRefStart.load(source));
        t.trackRefLen.store(target, t.trackRefLen.load(source));
    }
    t.trackSide.store(to, t.trackSide.load(from));
    t.trackMuted.store(to, t.trackMuted.load(from));
    for (int64_t cell = 0; cell < TransportState::kCellsPerTrack; ++cell) {
        t.cellRefSource.store(to * TransportState::kCellsPerTrack + cell,
                              t.cellRefSource.load(from * TransportState::kCellsPerTrack + cell));
    }
}

bool Actions::insertTrack(TransportState& t, int64_t position, int64_t side,
                          const std::shared_ptr<TapeBuffer>& tape) {
    if (t.trackCount >= kTrackLimit) return false;
    for (int64_t track = t.trackCount; track > position; --track)
        moveTrack(t, track - 1, track);
    for (int64_t k = 0; k < t.sideCount; ++k) {
        tapeSlots_.install(slotIndex(k, position), k == side ? tape : nullptr);
        silenceReference(t, slotIndex(k, position));
    }
    t.trackSide.store(position, side);
    t.trackMuted.store(position, false);
    resetCellSources(t, position);
    t.trackCount += 1;
    t.activeTrack = position;
    return true;
}

// The tape is made before the lock; at the track limit it is dropped after it.
void Actions::insertEmptyTrack(int64_t offset) {
    const auto tape = newTape();
    command([&](TransportState& t) { insertTrack(t, t.activeTrack + offset, 0, tape); });
}

void Actions::addTrack() { insertEmptyTrack(1); }

void Actions::insertTrackAbove() { insertEmptyTrack(0); }

} // namespace kr
