#include "KorvalinMode/KRPerlin.h"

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

TEST(KRPerlinTest, NonFiniteArgumentIsAPrecondition) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEBUG_DEATH(KRPerlin::noise(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_DEBUG_DEATH(KRPerlin::noise(std::numeric_limits<double>::infinity()), "");
}

} // namespace
} // namespace kr
