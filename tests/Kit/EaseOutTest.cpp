/*
 * Drives an easing run from a manual clock and records the progress values it hands to its
 * callback, covering the curve, a restart, the release of the clock and destruction from inside
 * the callback.
 */
#include "Kit/EaseOut.h"

#include "Kit/ManualFrameClock.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kr {
namespace {

TEST(EaseOut, StepsFromZeroToOneAheadOfTimeThenLetsTheClockGo) {
    ManualFrameClock clock;
    EaseOut ease(clock);
    std::vector<double> steps;
    // Times that binary fractions hold exactly.
    ease.run(0.25, [&](double done) { steps.push_back(done); });
    // The first step, 0, comes from run itself, before any tick.
    EXPECT_EQ(steps, std::vector<double>{0});
    EXPECT_TRUE(clock.isRunning());
    for (int frame = 0; frame < 6; ++frame)
        clock.advance(0.0625);
    // The curve is 1 - (1 - t)²: a quarter of the way gives 1 - 0.5625 = 0.4375. Six frames yield
    // only four more steps, because the run ends at the fourth.
    EXPECT_EQ(steps, (std::vector<double>{0, 0.4375, 0.75, 0.9375, 1}));
    EXPECT_FALSE(ease.running());
    EXPECT_FALSE(clock.isRunning());

    steps.clear();
    ease.run(0.25, [&](double done) { steps.push_back(done); });
    ease.run(0.25, [&](double done) { steps.push_back(-done); });
    clock.advance(0.125);
    // The sign tells the callbacks apart: only the second hears the tick, so the first was
    // dropped.
    EXPECT_EQ(steps, (std::vector<double>{0, -0.0, -0.75})) << "run again, it starts over";
}

TEST(EaseOut, TheLastStepMayEndItsOwner) {
    ManualFrameClock clock;
    auto ease = std::make_unique<EaseOut>(clock);
    ease->run(0.1, [&](double done) {
        // Destroys the object while it is still calling back, so nothing may touch its members
        // after the final step.
        if (done == 1) ease.reset();
    });
    clock.advance(0.2);
    EXPECT_FALSE(ease);
    EXPECT_FALSE(clock.isRunning());
}

} // namespace
} // namespace kr
