#include "State/TrackRows.h"

namespace kr {

void silenceReference(TransportState& t, int64_t index) {
    t.trackRefOn.store(index, false);
    t.trackRefStart.store(index, 0);
    t.trackRefLen.store(index, 0);
}

void resetCellSources(TransportState& t, int64_t track) {
    for (int64_t cell = 0; cell < TransportState::kCellsPerTrack; ++cell)
        t.cellRefSource.store(track * TransportState::kCellsPerTrack + cell, -1);
}

void resetCellRow(TransportState& t, int64_t track) {
    resetCellSources(t, track);
    for (int64_t cell = 0; cell < TransportState::kCellsPerTrack; ++cell)
        t.cellRefOffset.store(track * TransportState::kCellsPerTrack + cell, 0);
}

ReadMapping readMappingOf(const TransportState& t) {
    return {t.loopIn, t.loopOut, t.loopActive, t.loopDivisions, t.tapeLength};
}

int64_t activeCellIndex(const TransportState& t) {
    return ReadMapping::cellIndex(t.activeTrack, readMappingOf(t).place(t.headPos));
}

} // namespace kr
