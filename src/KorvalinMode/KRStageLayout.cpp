/*
 * Divides the stage into equal lanes and a tape area once, at construction, then maps pointer
 * positions back through those stored measures.
 */
#include "KorvalinMode/KRStageLayout.h"

#include <algorithm>
#include <cassert>

namespace kr {

namespace {

constexpr double kMargin = 16;
constexpr double kGutter = 24;
constexpr double kGap = 2;
// Lanes lower than this touch without a gap.
constexpr double kMinLaneForGap = 12;

} // namespace

KRStageLayout::KRStageLayout(KRSize size, int64_t tracks) : size(size), tracks(tracks) {
    assert(tracks >= 1);
    const double n = static_cast<double>(tracks);
    wave = {kMargin, 0, std::max(size.width - 2 * kMargin, 1.0), size.height};
    laneGap = size.height / n >= kMinLaneForGap ? kGap : 0;
    gutter = tracks > 1 ? kGutter : 0;
    tape = {kMargin + gutter, 0, std::max(wave.width - gutter, 1.0), size.height};
    // The lanes share what the gaps between them leave: height 100 with 8 tracks gives a gap of 2
    // and lanes of 10.75.
    laneH = std::max((size.height - laneGap * (n - 1)) / n, 1.0);
}

int64_t KRStageLayout::lane(double y) const {
    // The gap under a lane counts as part of that lane.
    const double row = y / (laneH + laneGap);
    // Clamped before the conversion, which would be undefined out of range.
    if (!(row >= 1)) return 0;
    if (row >= static_cast<double>(tracks - 1)) return tracks - 1;
    return static_cast<int64_t>(row);
}

int64_t KRStageLayout::samplePos(double x, const KRView& view, int64_t tapeLength) const {
    double f = (x - tape.x) / tape.width;
    // Negated so that NaN also becomes 0.
    if (!(f > 0)) f = 0;
    f = std::min(f, 1.0);
    const int64_t pos = view.start + static_cast<int64_t>(f * static_cast<double>(view.length));
    // At f = 1 pos is start + length; when the view spans the whole tape, this pulls it back to
    // the last frame.
    return std::clamp(pos, int64_t{0}, std::max(tapeLength - 1, int64_t{0}));
}

} // namespace kr
