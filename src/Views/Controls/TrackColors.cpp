/*
 * Blends a track's colour from the two anchors around its place in the list.
 */
#include "Views/Controls/TrackColors.h"

#include <algorithm>

namespace kr::TrackColors {

RGB rgb(int64_t index, int64_t count) {
    if (count < 1) return anchors[0];
    double t = 0;
    if (count > 1) {
        const double r = static_cast<double>(index) / static_cast<double>(count - 1);
        t = r >= 1 ? 3 : r < 0 ? 0 : 3 * r;
    }
    // The last track has t = 3; holding s at 2 makes f 1, which gives anchors[3] without reading
    // past it.
    const int s = std::min(static_cast<int>(t), 2);
    const double f = t - s;
    const RGB& a = anchors[s];
    const RGB& b = anchors[s + 1];
    return {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b)};
}

} // namespace kr::TrackColors
