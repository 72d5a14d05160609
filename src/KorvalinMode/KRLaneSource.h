#pragma once

#include "Audio/CellArray.h"
#include "Audio/TapeBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kr {

// Where one lane's audio comes from, built per lane and frame and read by the
// peak reader. It borrows the tapes (from TapeSlots::tape) and the transport's
// loop-cell table for that one frame; the render thread may be writing both.
struct KRLaneSource {
    // The track's tape on its current side.
    std::shared_ptr<const TapeBuffer> tape{};
    // The same track's tape on its other side, when there is one.
    std::shared_ptr<const TapeBuffer> tapeB{};
    int64_t trackIndex = 0;
    // 0 = A, 1 = B.
    int64_t trackSide = 0;
    // Per track and loop cell: the side whose tape that cell plays, −1 for the
    // cell's own side.
    std::optional<CellArrayRef<int64_t>> cellRefSource{};
    bool refOn = false;
    int64_t refStart = 0;
    int64_t refLen = 0;
};

} // namespace kr
