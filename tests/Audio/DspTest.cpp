/*
 * Checks two stateless gain functions at their corner points: a soft clipper that leaves quiet
 * samples alone and levels off at 1, and a stereo balance law.
 */
#include "Audio/Dsp.h"

#include <gtest/gtest.h>
#include <limits>

namespace kr {
namespace {

TEST(Dsp, SoftClipKneesAndSymmetry) {
    struct Case {
        float in;
        float out;
    };
    // Up to 2/3 the input passes unchanged and from 4/3 it stays at 1. Halfway, 1.0 gives about
    // 0.917. Infinity must give 1, not NaN.
    const Case cases[] = {
        {0.0f, 0.0f},
        {0.5f, 0.5f},
        {2.0f / 3.0f, 2.0f / 3.0f},
        {1.0f, 1.0f - 0.25f / 3.0f},
        {4.0f / 3.0f, 1.0f},
        {10.0f, 1.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(softClip(c.in), c.out) << c.in;
        EXPECT_FLOAT_EQ(softClip(-c.in), -c.out) << -c.in;
    }
    // Continuous just inside both knees.
    EXPECT_NEAR(softClip(2.0f / 3.0f + 1e-4f), 2.0f / 3.0f, 1e-3f);
    EXPECT_NEAR(softClip(4.0f / 3.0f - 1e-4f), 1.0f, 1e-3f);
}

TEST(Dsp, BalanceLawAttenuatesOnlyTheFarSide) {
    struct Case {
        float pan, left, right;
    };
    // At 0.25 the left gain is 1 - 0.25 = 0.75.
    const Case cases[] = {{-1, 1, 0}, {-0.25f, 1, 0.75f}, {0, 1, 1}, {0.25f, 0.75f, 1}, {1, 0, 1}};
    for (const auto& c : cases) {
        const auto gains = balanceGains(c.pan);
        EXPECT_FLOAT_EQ(gains.left, c.left) << c.pan;
        EXPECT_FLOAT_EQ(gains.right, c.right) << c.pan;
    }
}

} // namespace
} // namespace kr
