/*
 * Turns a section index into a frame range, clamping at each step so that a stale index, window or
 * offset still gives at least one frame inside the material.
 */
#include "Kerfin/KerfinSections.h"

#include <algorithm>

namespace kr {

KerfinSectionBounds KerfinGrid::section(int64_t index) const {
    if (length < 1 || divisions < 1) return {};
    const int64_t idx = std::clamp<int64_t>(index, 0, divisions - 1);
    const int64_t gs = std::clamp<int64_t>(globalStart, 0, length - 1);
    const int64_t ge = std::max(gs + 1, std::min(globalEnd, length));
    const int64_t sec = std::max<int64_t>(1, (ge - gs) / divisions);
    const int64_t gridStart = gs + sec * idx;
    // The last section takes the remainder of the division: 1000 frames in 3 sections give 0 to
    // 333, 333 to 666 and 666 to 1000.
    const int64_t gridEnd = idx == divisions - 1 ? ge : gs + sec * (idx + 1);
    // Offsets only exist for the 32 possible sections.
    const int64_t slot = std::min(idx, kKerfinMaxSections - 1);
    const int64_t startShift = std::clamp((*startOffsets)[slot], 1 - sec, sec - 1);
    const int64_t endShift = std::clamp((*endOffsets)[slot], 1 - sec, sec - 1);
    const int64_t start = std::max(gs, std::min(gridStart + startShift, ge - 1));
    const int64_t end = std::max(start + 1, std::max(gs + 1, std::min(gridEnd + endShift, ge)));
    return {start, end};
}

} // namespace kr
