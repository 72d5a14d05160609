#include "State/TempoEstimate.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(TempoEstimateTest, DivisionsAreDoubledOrHalvedIntoAPlayableTempo) {
    struct Case {
        int64_t loopIn, loopOut, divisions;
        TempoEstimate want;
    };
    const Case cases[] = {
        {0, 96000, 4, {120, 4, 1}},
        {0, 96000, 1, {120, 4, 1}},       // 30 → 60 → 120
        {0, 96000, 16, {120, 4, 1}},      // 480 → 240 → 120
        {0, 384000, 8, {120, 16, 4}},     // 60 → 120
        {48000, 144000, 2, {120, 4, 1}},  // only the loop's length counts
        {0, 9600000, 1, {76.8, 256, 64}}, // 200 s: doubled while below 65
        {0, 48000, 128, {120, 2, 1}},     // 7,680 → … → 120
        {500, 500, 1, {2880000, 1, 1}},   // an empty loop is one frame; one beat is not halved
        {0,
         1LL << 40,
         1,
         {48000.0 * 60 * 1024 / double(1LL << 40), 1024, 256}}, // at most 1,024 beats
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loopIn << "..." << c.loopOut << " / " << c.divisions);
        const TempoEstimate tempo =
            TempoEstimate::fromLoop(c.loopIn, c.loopOut, c.divisions, 48000);
        EXPECT_DOUBLE_EQ(tempo.bpm, c.want.bpm);
        EXPECT_EQ(tempo.beats, c.want.beats);
        EXPECT_EQ(tempo.bars, c.want.bars);
    }
}

} // namespace
} // namespace kr
