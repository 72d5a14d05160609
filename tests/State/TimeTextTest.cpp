/*
 * Checks the minutes, seconds and tenths text made from a number of seconds.
 */
#include "State/TimeText.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(TimeText, SecondsAreRoundedToTenthsBeforeTheMinutesAreSplitOff) {
    // 59.96 first becomes 60.0 and then 1:00.0; minutes run past 59 without hours.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00.0"},        {59.94, "0:59.9"}, {59.96, "1:00.0"}, {119.99, "2:00.0"},
        {3599.96, "60:00.0"}, {65.5, "1:05.5"},  {9.96, "0:10.0"},  {600.04, "10:00.0"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(minutesAndTenths(seconds), text) << seconds;
}

} // namespace
} // namespace kr
