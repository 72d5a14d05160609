/*
 * Resets and copies a track's rows in the transport's arrays, and finds the cell under the play
 * head through the same mapping the render uses.
 */
#include "State/TrackRows.h"

namespace kr {

void silenceReference(TransportState& t, int64_t index) {
    t.trackRefOn.store(index, false);
    t.trackRefStart.store(index, 0);
    t.trackRefLen.store(index, 0);
}

namespace {

void fillCellRow(const CellArrayRef<int64_t>& cells, int64_t track, int64_t value) {
    for (int64_t cell = 0; cell < TransportState::kCellsPerTrack; ++cell)
        cells.store(track, cell, value);
}

} // namespace

void resetCellSources(TransportState& t, int64_t track) {
    // Here -1 stands for the track's current side.
    fillCellRow(t.cellRefSource, track, -1);
}

void resetCellRow(TransportState& t, int64_t track) {
    resetCellSources(t, track);
    fillCellRow(t.cellRefOffset, track, 0);
}

// Row `to` is overwritten at once, so a shift of several rows starts at the far end: to move rows
// 2 and 3 up by one, copy 3 to 4 before 2 to 3.
void copyCellRow(const CellArrayRef<int64_t>& cells, int64_t from, int64_t to) {
    for (int64_t cell = 0; cell < TransportState::kCellsPerTrack; ++cell)
        cells.store(to, cell, cells.load(from, cell));
}

ReadMapping readMappingOf(const TransportState& t) {
    return {t.loopIn, t.loopOut, t.loopActive, t.loopDivisions, t.tapeLength};
}

int64_t activeCell(const TransportState& t) {
    return readMappingOf(t).place(t.headPos).cell;
}

} // namespace kr
