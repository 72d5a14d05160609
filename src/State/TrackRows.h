#pragma once

#include "Audio/ReadMapping.h"
#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"

#include <cstdint>

namespace kr {

// Small edits of one track's entries in the transport's per-track arrays,
// shared by the commands that clear, insert, move and merge tracks. The caller
// holds the transport lock.

// Slot table entry (and reference window) of the track's current side.
inline int64_t currentSlot(const TransportState& t, int64_t track) {
    return TapeSlots::slotIndex(t.trackSide.load(track), track);
}

// The same for the active track.
inline int64_t activeSlot(const TransportState& t) {
    return currentSlot(t, t.activeTrack);
}

// The reference window at `index` (side × slotCapacity + track): off and zeroed.
void silenceReference(TransportState& t, int64_t index);

// Every cell of the track plays the track's current side.
void resetCellSources(TransportState& t, int64_t track);

// Sources back to the track's side and offsets to 0.
void resetCellRow(TransportState& t, int64_t track);

// Row `to` of a per-cell array (cellRefSource, cellRefOffset) takes row `from`.
void copyCellRow(const CellArrayRef<int64_t>& cells, int64_t from, int64_t to);

// The loop region and cells as the render maps the transport's heads.
ReadMapping readMappingOf(const TransportState& t);

// The active track's cell under the play head.
int64_t activeCell(const TransportState& t);

} // namespace kr
