/*
 * Checks how a merge's start time becomes seconds since a fixed date, and that equality looks at
 * each of the three fields.
 */
#include "Audio/TrackMergeAnimation.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using namespace std::chrono;

TEST(TrackMergeAnimation, StartsInSecondsSinceTheReferenceDate) {
    const sys_days referenceDate = year{2001} / January / 1;
    // 90,500 ms is 90.5 s, which a double holds exactly, so the half second must survive the
    // conversion.
    EXPECT_EQ(TrackMergeAnimation::starting(3, 2, referenceDate + milliseconds(90'500)),
              (TrackMergeAnimation{3, 2, 90.5}));
    // The Unix epoch lies 978,307,200 seconds before it.
    EXPECT_EQ(TrackMergeAnimation::starting(1, 0, sys_seconds{}).started, -978'307'200.0);
}

TEST(TrackMergeAnimation, EqualWhenAllThreeFieldsAre) {
    const TrackMergeAnimation merge{2, 1, 10.0};
    EXPECT_EQ(merge, (TrackMergeAnimation{2, 1, 10.0}));
    EXPECT_NE(merge, (TrackMergeAnimation{3, 1, 10.0}));
    EXPECT_NE(merge, (TrackMergeAnimation{2, 0, 10.0}));
    EXPECT_NE(merge, (TrackMergeAnimation{2, 1, 10.5}));
}

} // namespace
} // namespace kr
