/*
 * Checks how a count of levels is thinned out for drawing.
 */
#include "Library/WaveformColumns.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(WaveformColumnsTest, DecimatesFrom80Levels) {
    const struct {
        int64_t n;
        WaveformColumns expected;
    } cases[] = {{0, {1, 0}},     {1, {1, 1}},    {79, {1, 79}},  {80, {1, 80}},
                 {159, {1, 159}}, {160, {2, 80}}, {161, {2, 81}}, {1000, {12, 84}}};
    // The first number is n / 80 rounded down, at least 1; the second is n divided by it, rounded
    // up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(waveformColumns(c.n), c.expected);
    }
}

} // namespace
} // namespace kr
