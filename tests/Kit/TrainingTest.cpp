/*
 * Checks that equality and std::hash of tracks and steps take in the whole content, including the
 * order of a track's steps. Hashes may collide in principle, so the inequality checks hold for
 * these fixed inputs and are no general promise.
 */
#include "Kit/VXTraining.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using VXTraining::Step;
using VXTraining::Track;

TEST(TrainingTest, StepOrderMattersToEqualityAndHash) {
    const Step a{"a", "Record", "Press R to record."};
    const Step b{"b", "Play", "Press Space to play."};
    const Track forward{"basics", "Basics", {a, b}};
    const Track reversed{"basics", "Basics", {b, a}};
    EXPECT_NE(forward, reversed);
    EXPECT_NE(std::hash<Track>{}(forward), std::hash<Track>{}(reversed));
    EXPECT_EQ(forward, (Track{"basics", "Basics", {a, b}}));
    EXPECT_EQ(std::hash<Track>{}(forward), std::hash<Track>{}(Track{"basics", "Basics", {a, b}}));
}

TEST(TrainingTest, EveryFieldCounts) {
    const Step step{"a", "Record", "Press R."};
    const Track track{"t", "Title", {step}};
    // Each entry differs from track in one place: its first string, its second, the last string of
    // its step, or the step being absent.
    const Track others[] = {{"u", "Title", {step}},
                            {"t", "Other", {step}},
                            {"t", "Title", {{"a", "Record", "Press S."}}},
                            {"t", "Title", {}}};
    for (const Track& other : others) {
        EXPECT_NE(track, other);
        EXPECT_NE(std::hash<Track>{}(track), std::hash<Track>{}(other));
    }
    EXPECT_NE(std::hash<Step>{}(step), std::hash<Step>{}(Step{"a", "Record", "Press S."}));
}

} // namespace
} // namespace kr
