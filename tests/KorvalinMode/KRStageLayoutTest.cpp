#include "KorvalinMode/KRStageLayout.h"

#include <cmath>
#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(KRStageLayoutTest, GeometryFollowsSizeAndTrackCount) {
    struct Case {
        KRSize size;
        int64_t tracks;
        KRRect wave;
        double gutter;
        KRRect tape;
        double laneH, laneGap;
    };
    const Case cases[] = {
        // Narrow stage: the areas keep 1 point; one track has no gutter.
        {{20, 100}, 1, {16, 0, 1, 100}, 0, {16, 0, 1, 100}, 100, 2},
        // A gutter wider than the wave area still leaves a tape 1 point wide.
        {{20, 100}, 2, {16, 0, 1, 100}, 24, {40, 0, 1, 100}, 49, 2},
        {{1000, 400}, 4, {16, 0, 968, 400}, 24, {40, 0, 944, 400}, 98.5, 2},
        // Lanes lower than 12 points touch; none is lower than 1 point.
        {{1000, 200}, 256, {16, 0, 968, 200}, 24, {40, 0, 944, 200}, 1, 0},
        {{1000, 132}, 11, {16, 0, 968, 132}, 24, {40, 0, 944, 132}, 10.181818181818182, 2},
        {{1000, 130}, 11, {16, 0, 968, 130}, 24, {40, 0, 944, 130}, 130.0 / 11, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.size.width << " x " << c.size.height << ", " << c.tracks << " tracks");
        const KRStageLayout layout(c.size, c.tracks);
        EXPECT_EQ(layout.wave, c.wave);
        EXPECT_EQ(layout.gutter, c.gutter);
        EXPECT_EQ(layout.tape, c.tape);
        EXPECT_DOUBLE_EQ(layout.laneH, c.laneH);
        EXPECT_EQ(layout.laneGap, c.laneGap);
    }
}

TEST(KRStageLayoutTest, EveryYMapsToALane) {
    const KRStageLayout four({1000, 400}, 4); // lanes 98.5 high, 2 apart
    const KRStageLayout many({1000, 200}, 256);
    struct Case {
        const KRStageLayout& layout;
        double y;
        int64_t lane;
    };
    const Case cases[] = {
        {four, -50, 0},   {four, 0, 0},   {four, 100.4, 0},   {four, 100.5, 1},   {four, 301.6, 3},
        {four, 1e300, 3}, {four, NAN, 0}, {many, 199.9, 199}, {many, 255.5, 255}, {many, 300, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout.tracks << " lanes, y " << c.y);
        EXPECT_EQ(c.layout.lane(c.y), c.lane);
    }
}

TEST(KRStageLayoutTest, EveryXMapsToAFrameOfTheTape) {
    const KRStageLayout layout({1000, 400}, 4); // tape from x 40, 944 wide
    const KRView view{.start = 1000, .length = 9440};
    struct Case {
        double x;
        int64_t tapeLength;
        int64_t frame;
    };
    const Case cases[] = {
        {0, 20000, 1000}, // left of the tape: the view's start
        {40, 20000, 1000},    {40 + 472, 20000, 5720}, {40 + 472.05, 20000, 5720}, // truncated
        {984, 20000, 10440},                      // the right edge: start + length
        {5000, 20000, 10440}, {984, 10000, 9999}, // clamped to the last frame
        {984, 0, 0},          {NAN, 20000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << ", tape " << c.tapeLength);
        EXPECT_EQ(layout.samplePos(c.x, view, c.tapeLength), c.frame);
    }
}

} // namespace
} // namespace kr
