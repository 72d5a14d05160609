#pragma once

#include "State/SRGBColor.h"

#include <array>
#include <cstdint>

namespace kr::TrackColors {

using RGB = SRGBColor;

// Blue, green, orange, violet: the first track is blue, the last violet.
inline constexpr std::array<RGB, 4> anchors{{
    {77 / 255.0, 141 / 255.0, 230 / 255.0},
    {77 / 255.0, 204 / 255.0, 102 / 255.0},
    {230 / 255.0, 153 / 255.0, 51 / 255.0},
    {179 / 255.0, 102 / 255.0, 230 / 255.0},
}};

// The colour of track `index` of `count`, spread evenly over the anchors;
// indices outside the list take the end colours. Pure; any thread.
RGB rgb(int64_t index, int64_t count);

} // namespace kr::TrackColors
