#include "KorvalinMode/KRPerlin.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kr {
namespace {

TEST(KRPerlinTest, ZeroAtIntegersAndHalfwayValuesFollowThePermutation) {
    for (int x = -3; x <= 3; ++x)
        EXPECT_EQ(KRPerlin::noise(x), 0.0) << x;
    // Entries 0 and 1 (151 odd, 160 even) and 255 and 256 (180 even, 151 odd).
    EXPECT_DOUBLE_EQ(KRPerlin::noise(0.5), 0.5);
    EXPECT_DOUBLE_EQ(KRPerlin::noise(-0.5), -0.5);
    // Entries 1 and 2 (160 even, 137 odd): both gradients give −0.5.
    EXPECT_DOUBLE_EQ(KRPerlin::noise(1.5), -0.5);
    // Lattice 256 wraps to entry 0.
    EXPECT_DOUBLE_EQ(KRPerlin::noise(256.5), KRPerlin::noise(0.5));
}

TEST(KRPerlinTest, NeverBeyondAHalfAndContinuous) {
    double previous = KRPerlin::noise(-500);
    for (int k = 1; k <= 10000; ++k) {
        const double x = -500 + k * 0.1000037;
        const double n = KRPerlin::noise(x);
        ASSERT_LE(std::abs(n), 0.5) << x;
        // Its slope stays below 1.35, so a step of 0.1 moves it less than 0.14.
        ASSERT_LT(std::abs(n - previous), 0.14) << x;
        previous = n;
    }
}

// Callers bound how far the noise can have moved from how far x moved: over
// every lattice cell, both gradients' signs, no step is steeper than kMaxSlope.
TEST(KRPerlinTest, NoStepIsSteeperThanTheMaxSlope) {
    constexpr double kStep = 1.0 / 512;
    double steepest = 0;
    for (int k = 0; k < 256 * 512; ++k) {
        const double x = k * kStep;
        steepest = std::max(steepest, std::abs(KRPerlin::noise(x + kStep) - KRPerlin::noise(x)));
    }
    EXPECT_LE(steepest, KRPerlin::kMaxSlope * kStep);
}

TEST(KRPerlinTest, NonFiniteArgumentIsAPrecondition) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEBUG_DEATH(KRPerlin::noise(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_DEBUG_DEATH(KRPerlin::noise(std::numeric_limits<double>::infinity()), "");
}

} // namespace
} // namespace kr
