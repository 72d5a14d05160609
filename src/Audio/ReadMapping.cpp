#include "Audio/ReadMapping.h"

#include <algorithm>

namespace kr {

ReadMapping::ReadMapping(int64_t loopIn, int64_t loopOut, bool loopActive, int64_t loopDivisions,
                         int64_t tapeLength)
    : loopIn_(loopIn), tapeLength_(tapeLength) {
    const bool ordered = loopIn < loopOut;
    // The region exists whether or not the loop is active.
    regionStart_ = ordered ? loopIn : 0;
    regionEnd_ = ordered ? std::min(tapeLength, loopOut) : tapeLength;
    cellsOn_ = ordered && loopActive && loopDivisions > 0;
    cellLength_ = cellsOn_ ? std::max<int64_t>((loopOut - loopIn) / loopDivisions, 1) : 1;
    lastCell_ = cellsOn_ ? loopDivisions - 1 : 0;
}

ReadMapping::ReadMapping(const TransportState::Snapshot& snap)
    : ReadMapping(snap.loopIn, snap.loopOut, snap.loopActive, snap.loopDivisions, snap.tapeLength) {
}

HeadPlace ReadMapping::place(int64_t head) const {
    HeadPlace place{.head = head, .inRegion = regionStart_ <= head && head < regionEnd_};
    if (cellsOn_) {
        const int64_t cell = std::min(lastCell_, (head - loopIn_) / cellLength_);
        place.cell = std::clamp<int64_t>(cell, 0, TransportState::kCellsPerTrack - 1);
    }
    return place;
}

int64_t ReadMapping::windowPosition(const HeadPlace& place, const RefWindow& window) const {
    int64_t pos = place.head;
    if (window.on && place.inRegion) {
        pos = window.start + (place.head - regionStart_) % std::max<int64_t>(window.length, 1);
    }
    return clampToTape(pos);
}

int64_t ReadMapping::offsetPosition(int64_t pos, int64_t offset) const {
    return clampToTape(pos + offset);
}

int64_t ReadMapping::clampToTape(int64_t pos) const {
    // Not std::clamp: an empty tape has no valid frame, and reads frame 0.
    return std::max<int64_t>(std::min(pos, tapeLength_ - 1), 0);
}

RefWindow ReadMapping::trackWindow(const TransportState::Snapshot& snap, int64_t track,
                                   int64_t side) {
    const int64_t r = side * snap.slotCapacity + track;
    return {snap.trackRefOn.load(r), snap.trackRefStart.load(r), snap.trackRefLen.load(r)};
}

int64_t ReadMapping::cellSlot(const TransportState::Snapshot& snap, int64_t track, int64_t side,
                              const HeadPlace& place) {
    return TapeSlots::slotIndex(sourceSide(snap.cellRefSource.load(cellIndex(track, place)), side),
                                track);
}

TapeFrame ReadMapping::trackFrame(const TransportState::Snapshot& snap, int64_t track,
                                  const HeadPlace& place) const {
    // The side is read once, so a side change between the loads cannot mix two sides.
    const int64_t side = snap.trackSide.load(track);
    const int64_t pos = windowPosition(place, trackWindow(snap, track, side));
    return {cellSlot(snap, track, side, place),
            offsetPosition(pos, snap.cellRefOffset.load(cellIndex(track, place)))};
}

} // namespace kr
