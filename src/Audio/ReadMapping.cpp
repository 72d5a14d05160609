#include "Audio/ReadMapping.h"

#include <algorithm>
#include <limits>

namespace kr {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

bool windowApplies(const HeadPlace& place, const RefWindow& window) {
    return window.on && place.inRegion;
}

int64_t windowLength(const RefWindow& window) {
    return std::max<int64_t>(window.length, 1);
}

} // namespace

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
    place.nextEdge = std::min(nextRegionEdge(head), nextCellStart(head));
    return place;
}

int64_t ReadMapping::windowedHead(const HeadPlace& place, const RefWindow& window) const {
    if (!windowApplies(place, window)) return place.head;
    return window.start + (place.head - regionStart_) % windowLength(window);
}

int64_t ReadMapping::windowPosition(const HeadPlace& place, const RefWindow& window) const {
    return clampToTape(windowedHead(place, window));
}

int64_t ReadMapping::offsetPosition(int64_t pos, int64_t offset) const {
    return clampToTape(pos + offset);
}

ReadRun ReadMapping::run(const HeadPlace& place, const RefWindow& window, int64_t offset,
                         int64_t limit) const {
    const int64_t head = place.head;
    const int64_t windowed = windowedHead(place, window);
    int64_t end = std::min(limit, place.nextEdge);
    if (windowApplies(place, window)) {
        end = std::min(end, head + (window.start + windowLength(window) - windowed));
    }
    const ReadRun clamped = clampRun(windowed, offset);
    return {clamped.frame, std::min(end - head, clamped.length), clamped.rising};
}

int64_t ReadMapping::nextRegionEdge(int64_t head) const {
    if (head < regionStart_) return regionStart_;
    if (head < regionEnd_) return regionEnd_;
    return kNever;
}

int64_t ReadMapping::nextCellStart(int64_t head) const {
    if (!cellsOn_) return kNever;
    // Heads before the loop belong to cell 0, and the last cell runs on past
    // the loop end.
    const int64_t cell = std::max<int64_t>((head - loopIn_) / cellLength_, 0);
    return cell < lastCell_ ? loopIn_ + (cell + 1) * cellLength_ : kNever;
}

ReadRun ReadMapping::clampRun(int64_t windowed, int64_t offset) const {
    const int64_t frame = offsetPosition(clampToTape(windowed), offset);
    const int64_t last = tapeLength_ - 1;
    // An offset of a whole tape or more clamps every position.
    if (offset <= -tapeLength_ || offset >= tapeLength_) return {frame, kNever, false};
    // The frame rises with the windowed position while neither clamp holds it:
    // over lo...hi; below it stays at its value for lo, above at its value for hi.
    const int64_t lo = std::max<int64_t>(0, -offset);
    const int64_t hi = std::min(last, last - offset);
    if (windowed < lo) return {frame, lo - windowed, false};
    if (windowed <= hi) return {frame, hi - windowed + 1, true};
    return {frame, kNever, false};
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
    return TapeSlots::slotIndex(sourceSide(snap.cellRefSource.load(track, place.cell), side),
                                track);
}

TapeFrame ReadMapping::trackFrame(const TransportState::Snapshot& snap, int64_t track,
                                  const HeadPlace& place) const {
    // The side is read once, so a side change between the loads cannot mix two sides.
    const int64_t side = snap.trackSide.load(track);
    const int64_t pos = windowPosition(place, trackWindow(snap, track, side));
    return {cellSlot(snap, track, side, place),
            offsetPosition(pos, snap.cellRefOffset.load(track, place.cell))};
}

} // namespace kr
