#include "KorvalinMode/KRLaneLayer.h"

namespace kr {

namespace {

// Room around the lane for what reaches past it: the label's glyphs and the
// loop markers at the tape's edges.
constexpr double kMargin = 2;

} // namespace

KRRect KRLaneLayer::area(const Key& key) {
    return {key.lane.x - kMargin, key.lane.y - kMargin, key.lane.width + 2 * kMargin,
            key.lane.height + 2 * kMargin};
}

} // namespace kr
