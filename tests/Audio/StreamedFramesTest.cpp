#include "Audio/StreamedFrames.h"

#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace kr {
namespace {

std::vector<float> counting(float from, size_t n) {
    std::vector<float> values(n);
    std::iota(values.begin(), values.end(), from);
    return values;
}

// Ten frames from frame 4: the run to the end, then the run from 0.
TEST(StreamedFramesTest, TheRunsBecomeReadyInTurnAndStayInTheirBounds) {
    StreamedFrames frames(10, 4);
    const auto ready = [&](std::vector<int64_t> expected) {
        for (int64_t frame = 0; frame < 10; ++frame)
            EXPECT_EQ(frames.readyFrom(frame), expected[size_t(frame)]) << frame;
    };
    ready({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const auto tail = counting(4, 8); // two frames too many
    frames.append(std::span(tail).first(3), std::span(tail).first(3));
    ready({0, 0, 0, 0, 3, 2, 1, 0, 0, 0});
    frames.append(std::span(tail).subspan(3), std::span(tail).subspan(3));
    ready({0, 0, 0, 0, 6, 5, 4, 3, 2, 1});
    frames.endRun();
    EXPECT_EQ(frames.length(), 10);
    const auto head = counting(0, 6); // stops at the start
    frames.append(head, head);
    ready({4, 3, 2, 1, 6, 5, 4, 3, 2, 1});
    frames.endRun();
    for (int64_t frame = 0; frame < 10; ++frame) {
        EXPECT_EQ(frames.channel(0)[frame], float(frame));
        EXPECT_EQ(frames.channel(1)[frame], float(frame));
    }
    EXPECT_EQ(frames.readyFrom(-1), 0);
    EXPECT_EQ(frames.readyFrom(10), 0);
}

// A file shorter than it said: the length ends where the first run did, and
// what the second run missed is silent.
TEST(StreamedFramesTest, RunsThatEndShortShortenTheLengthOrLeaveSilence) {
    StreamedFrames frames(10, 4);
    const auto tail = counting(4, 2);
    frames.append(tail, tail);
    frames.endRun();
    EXPECT_EQ(frames.length(), 6);
    const auto head = counting(1, 1);
    frames.append(head, head);
    frames.endRun();
    EXPECT_EQ(frames.readyFrom(1), 3);
    EXPECT_EQ(frames.readyFrom(4), 2);
    const float expected[] = {1, 0, 0, 0, 4, 5};
    for (int frame = 0; frame < 6; ++frame)
        EXPECT_EQ(frames.channel(1)[frame], expected[frame]) << frame;
}

} // namespace
} // namespace kr
