#include "State/ShapesState.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(ShapesState, StartsLinearAndWhiteAndRoundTripsItsConfig) {
    ShapesState shapes;
    EXPECT_EQ(shapes.snapshot(), ShapesConfig{});
    ShapesConfig config;
    config.waveCurve = BezierTransfer({0, 0}, {0.2, 0.8}, {0.4, 0.9}, {1, 1});
    config.clipColorG = 0.25;
    shapes.apply(config);
    EXPECT_EQ(shapes.clipColorG.get(), 0.25);
    EXPECT_EQ(shapes.snapshot(), config);
}

} // namespace
} // namespace kr
