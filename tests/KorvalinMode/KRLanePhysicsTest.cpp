/*
 * Steps a lane of columns frame by frame and checks the light, energy, drag and phase that a
 * moving cursor leaves in them. A step compares the cursor with the one kept from the step before,
 * so a lane needs one step to place the cursor before another can leave a trail. Crossed columns
 * are pushed, and all values then fade or advance with dtScale, where 0.5 stands for a frame of
 * 1/60 second. The tests also cover resets on a new column count, the lane's report of its own
 * rest, and allocation.
 */
#include "KorvalinMode/KRLanePhysics.h"

#include "support/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace kr {
namespace {

using Motion = KRLanePhysics::Motion;

double maxOf(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

TEST(KRLanePhysicsTest, WakeRunLeavesTheKnownTrail) {
    // 230 columns of 8 points; the cursor sweeps 1,840 / 6 points a second at 60 frames a second.
    KRLanePhysics lane;
    double x = 100;
    for (int i = 0; i < 60; ++i) {
        // 1840 / 6 / 60 is 5.111… points a frame. After 60 frames x is about 406.7, which lies in
        // column 50.
        x += 5.111111111111112;
        lane.step(230, 1840, {.cursorX = x, .playing = true, .speedMult = 1, .dtScale = 0.5});
    }
    const int head = static_cast<int>(x / 8);
    ASSERT_EQ(head, 50);
    // clang-format off
    const double energy[] = {0.00, 0.11, 0.13, 0.15, 0.18, 0.21, 0.24, 0.28, 0.33};
    // Column 45, with its centre at 364, is crossed in step 52 and fades in that step and the
    // eight after it: 0.3375 × 0.96^4.5 is 0.28 and 0.3125 × 0.98^4.5 is 0.29. Column 10, centred
    // at 84, lies behind the start at 100 and stays at 0.
    const double drag[]   = {0.00, 0.18, 0.19, 0.21, 0.23, 0.25, 0.26, 0.29, 0.31};
    // clang-format on
    for (int k = 0; k < 9; ++k) {
        const auto c = static_cast<size_t>(head - 40 + 5 * k);
        EXPECT_NEAR(lane.energy()[c], energy[k], 0.005) << "column " << c;
        EXPECT_NEAR(lane.drag()[c], drag[k], 0.005) << "column " << c;
    }
    EXPECT_NEAR(maxOf(lane.energy()), 0.33, 0.005);
    EXPECT_NEAR(maxOf(lane.drag()), 0.31, 0.005);
}

TEST(KRLanePhysicsTest, FitResetsOnlyWhenTheCountChanges) {
    KRLanePhysics lane;
    lane.step(10, 100, {.cursorX = 20, .playing = true, .dtScale = 0.5});
    // Moving from 20 to 40 crosses the centres 25 and 35, so columns 2 and 3 light up. The 20
    // points are below a quarter of the lane, the distance at which no trail is left.
    lane.step(10, 100, {.cursorX = 40, .playing = true, .dtScale = 0.5});
    lane.fit(10);
    EXPECT_EQ(lane.light()[2], 1.0);
    EXPECT_EQ(lane.prevCursorX(), 40.0);

    // Both a larger count and zero clear all four values and forget the cursor, so the next step
    // cannot draw a trail from a position on the old columns.
    for (int64_t count : {12, 0}) {
        lane.fit(count);
        for (const auto* values : {&lane.energy(), &lane.light(), &lane.phase(), &lane.drag()})
            EXPECT_EQ(*values, std::vector<double>(static_cast<size_t>(count), 0.0)) << count;
        EXPECT_FALSE(lane.prevCursorX());
    }
}

// Ten columns over 100 points (centres 5, 15, … 95), a frame at 60 per second.
TEST(KRLanePhysicsTest, TrailLightsAndExcitesTheCrossedColumns) {
    // A push is followed by half a fade within the same step, so a column just crossed holds
    // 0.3375 × 0.96^0.5, about 0.331, and not the full 0.3375. Drag gets about 0.309 in the same
    // way, while light still reads exactly 1.
    const double pushedEnergy = 1.35 * 0.25 * std::pow(0.96, 0.5);
    const double pushedDrag = 1.25 * 0.25 * std::pow(0.98, 0.5);
    struct Case {
        const char* what;
        std::optional<double> from;
        Motion to;
        std::vector<int> lit;
        double energy; // of every lit column; drag has the sign of the movement
        double drag;
    };
    // Column i has its centre at 10i + 5. From 26 to 50 the cursor passes 35 and 45, hence columns
    // 3 and 4. A jump of 25, a quarter of the 100 points, leaves nothing, while 24 does. A stopped
    // lane is lit but gets no energy or drag.
    const Case cases[] = {
        {"fresh lane", std::nullopt, {.cursorX = 50, .playing = true}, {}, 0, 0},
        {"standing still", 50, {.cursorX = 50, .playing = true}, {}, 0, 0},
        {"a quarter of the lane", 25, {.cursorX = 50, .playing = true}, {}, 0, 0},
        {"just under a quarter",
         26,
         {.cursorX = 50, .playing = true},
         {3, 4},
         pushedEnergy,
         pushedDrag},
        {"both ends count",
         15,
         {.cursorX = 35, .playing = true},
         {1, 2, 3},
         pushedEnergy,
         pushedDrag},
        {"leftward", 35, {.cursorX = 15, .playing = true}, {1, 2, 3}, pushedEnergy, -pushedDrag},
        {"stopped", 30, {.cursorX = 50, .playing = false}, {3, 4}, 0, 0},
        {"reduce motion", 30, {.cursorX = 50, .playing = true, .reduceMotion = true}, {}, 0, 0},
        {"cursor gone", 30, {.cursorX = std::nullopt, .playing = true}, {}, 0, 0},
        {"NaN cursor", 30, {.cursorX = NAN, .playing = true}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KRLanePhysics lane;
        Motion to = c.to;
        to.dtScale = 0.5;
        // This step only places the cursor. Without a starting position the lane stays fresh, and
        // the step under test has nothing to measure a movement from.
        if (c.from) lane.step(10, 100, {.cursorX = c.from, .playing = to.playing, .dtScale = 0.5});
        lane.step(10, 100, to);
        for (size_t i = 0; i < 10; ++i) {
            const bool lit = std::ranges::count(c.lit, static_cast<int>(i)) > 0;
            EXPECT_EQ(lane.light()[i], lit ? 1.0 : 0.0) << "column " << i;
            EXPECT_DOUBLE_EQ(lane.energy()[i], lit ? c.energy : 0) << "column " << i;
            EXPECT_DOUBLE_EQ(lane.drag()[i], lit ? c.drag : 0) << "column " << i;
        }
        // The cursor is kept also when no trail was left.
        if (to.cursorX && std::isnan(*to.cursorX))
            EXPECT_TRUE(std::isnan(lane.prevCursorX().value_or(0)));
        else
            EXPECT_EQ(lane.prevCursorX(), to.cursorX);
    }
}

TEST(KRLanePhysicsTest, GlowAndEnergyFadeToRestWhileDragLingersAndPhaseAdvances) {
    KRLanePhysics lane;
    lane.step(10, 100, {.cursorX = 30, .playing = true, .dtScale = 0.5});
    lane.step(10, 100, {.cursorX = 50, .playing = true, .dtScale = 0.5});
    // Column 3, centred at 35, was crossed in the step just made, so these values already include
    // one fade.
    const double energy = lane.energy()[3];
    const double drag = lane.drag()[3];

    // Reduce motion stops the trail, not the fading.
    const Motion still{
        .cursorX = 50, .playing = true, .speedMult = 2, .dtScale = 0.5, .reduceMotion = true};
    lane.step(10, 100, still);
    // Light fades with a time constant that differs by column, between 0.7 and 1.6 seconds. For
    // column 3 it is about 1.6, so 1/60 second takes the light from 1 to about 0.99.
    const double tau3 = 0.7 + 0.9 * (0.5 + 0.5 * std::sin(2.399963 * 3 + 0.7));
    EXPECT_DOUBLE_EQ(lane.light()[3], std::exp(-0.5 / 30 / tau3));
    EXPECT_DOUBLE_EQ(lane.energy()[3], energy * std::pow(0.96, 0.5));
    EXPECT_DOUBLE_EQ(lane.drag()[3], drag * std::pow(0.98, 0.5));
    // Every column sways, crossed or not: 1 × 0.25 × 0.5 twice, then 2 × 0.25 × 0.5.
    EXPECT_DOUBLE_EQ(lane.phase()[7], 0.5);

    EXPECT_FALSE(lane.resting());

    // 1200 steps are 20 seconds. Pure exponential fading would still leave a few millionths of
    // light, so the exact zeros below require small remainders to be cut to 0. Drag, near 0.000002
    // by then, must not be cut.
    for (int i = 0; i < 1200; ++i)
        lane.step(10, 100, still);
    EXPECT_EQ(lane.light()[3], 0.0);
    EXPECT_EQ(lane.energy()[3], 0.0);
    EXPECT_GT(lane.drag()[3], 0.0);
    // At rest only the drag still moves, every column by the same factor.
    EXPECT_TRUE(lane.resting());
    const double largest = lane.largestDrag();
    EXPECT_EQ(largest, maxOf(lane.drag()));
    lane.step(10, 100, still);
    EXPECT_TRUE(lane.resting());
    EXPECT_DOUBLE_EQ(lane.largestDrag(), largest * std::pow(0.98, 0.5));
}

// What a lane reports about its rest is what its columns hold after every
// step: through rest, a played crossing and its fading, a scrub that only
// lights, reduced motion and a new column count.
TEST(KRLanePhysicsTest, RestAndLargestDragFollowTheColumnsAfterEveryStep) {
    struct Phase {
        const char* what;
        int steps;
        Motion motion;
        double cursorStep;
        int64_t columns;
    };
    // Each row takes up the cursor where the row before left it: 40 + 6 × 7 is 82, 82 − 3 × 5 is
    // 67, and 67 + 4 × 6 is 91. Changing a step count or cursorStep therefore means changing the
    // later positions too, or a jump appears between rows.
    const Phase phases[] = {
        {"at rest", 5, {.cursorX = 40, .dtScale = 0.5}, 0, 20},
        {"played across", 6, {.cursorX = 40, .playing = true, .dtScale = 0.5}, 7, 20},
        {"stopped, fading", 400, {.cursorX = 82, .dtScale = 0.5}, 0, 20},
        {"scrubbed while stopped", 3, {.cursorX = 82, .dtScale = 0.5}, -5, 20},
        {"reduced motion", 300, {.cursorX = 67, .dtScale = 0.5, .reduceMotion = true}, 0, 20},
        {"played across again", 4, {.cursorX = 67, .playing = true, .dtScale = 0.5}, 6, 20},
        {"more columns", 3, {.cursorX = 91, .dtScale = 0.5}, 0, 30},
    };
    KRLanePhysics lane;
    for (const Phase& phase : phases) {
        Motion motion = phase.motion;
        for (int n = 0; n < phase.steps; ++n) {
            SCOPED_TRACE(testing::Message() << phase.what << ", step " << n);
            lane.step(phase.columns, 200, motion);
            *motion.cursorX += phase.cursorStep;
            // Rest means exactly 0 in every column for both energy and light; drag may still be
            // fading.
            const bool dark = maxOf(lane.energy()) == 0 && maxOf(lane.light()) == 0;
            ASSERT_EQ(lane.resting(), dark);
            double largest = 0;
            // Drag carries the sign of the movement, so the largest is taken by size.
            for (double d : lane.drag())
                largest = std::max(largest, std::abs(d));
            ASSERT_EQ(lane.largestDrag(), largest);
        }
    }
    EXPECT_TRUE(lane.resting());
}

TEST(KRLanePhysicsTest, StepsAllocateNothingOnceFitted) {
    KRLanePhysics lane;
    // Fitting sizes the columns before the counter starts, so only allocations made by the steps
    // are counted.
    lane.fit(230);
    test::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
        lane.step(230, 1840, {.cursorX = 100 + 5.0 * i, .playing = true, .dtScale = 0.5});
    EXPECT_EQ(counter.count(), 0);
}

TEST(KRLanePhysicsTest, NegativeColumnCountIsAPrecondition) {
#ifdef NDEBUG
    // In release builds EXPECT_DEBUG_DEATH still runs its statement without expecting a death, so
    // fit(-1) would really be carried out.
    GTEST_SKIP() << "the check is compiled into debug builds only";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KRLanePhysics lane;
    EXPECT_DEBUG_DEATH(lane.fit(-1), "");
}

} // namespace
} // namespace kr
