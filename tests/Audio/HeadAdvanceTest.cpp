/*
 * Pins down the frame the tape head reaches after each advance, at each speed and direction, with
 * loops, one-shot ends and the two tape ends. Each case changes a fresh transport snapshot, which
 * is then advanced in place and compared with a list of expected heads. The snapshot carries over
 * between advances, because half speed depends on a counter kept in it.
 */
#include "Audio/HeadAdvance.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace kr {
namespace {

constexpr int64_t kTapeLength = 96'000;

struct AdvanceCase {
    const char* name;
    std::function<void(TransportState::Snapshot&)> arrange;
    int64_t head;
    // Heads after each advance; the transport stops with the last one when `stops`.
    std::vector<int64_t> heads;
    bool stops;
};

// The loop end is exclusive: with a loop of 0 to 48,000 the head plays 47,999 and then 0.
void loop(TransportState::Snapshot& s, int64_t in, int64_t out) {
    s.loopIn = in;
    s.loopOut = out;
    s.loopActive = true;
}

TEST(HeadAdvance, MovesWrapsAndStopsOnTheExactFrame) {
    using Snap = TransportState::Snapshot;
    // A wrap drops the overshoot: double speed from 47,999 would reach 48,001 but lands on 0, not
    // 1. At a tape end, reaching the last frame does not stop the transport, only a step that
    // would pass it: from 95,998 normal speed gives 95,999 still playing, then 95,999 stopped,
    // while double speed stops at once.
    const AdvanceCase cases[] = {
        // clang-format off
        {"normal speed wraps at the loop end", [](Snap& s) { loop(s, 0, 48'000); }, 47'998,
         {47'999, 0, 1}, false},
        {"double speed lands on the loop start, no overshoot",
         [](Snap& s) { loop(s, 0, 48'000); s.tapeSpeed = TapeSpeed::doubled; }, 47'997, {47'999, 0, 2}, false},
        {"double speed from 47,998 wraps", [](Snap& s) { loop(s, 0, 48'000); s.tapeSpeed = TapeSpeed::doubled; },
         47'998, {0}, false},
        {"reverse wraps to the frame before the loop end",
         [](Snap& s) { loop(s, 1000, 2000); s.tapeDir = TapeDirection::reverse; }, 1000, {1999, 1998}, false},
        {"half speed moves 1, 0, 1, 0 from a fresh counter", [](Snap& s) { s.tapeSpeed = TapeSpeed::half; },
         10, {11, 11, 12, 12}, false},
        {"half speed reverse", [](Snap& s) { s.tapeSpeed = TapeSpeed::half; s.tapeDir = TapeDirection::reverse; }, 10,
         {9, 9, 8}, false},
        {"one-shot end stops inside a loop",
         [](Snap& s) { loop(s, 0, 48'000); s.oneShotEnd = 24'000; }, 23'998, {23'999, 24'000},
         true},
        {"one-shot end wins over the loop wrap",
         [](Snap& s) { loop(s, 0, 1000); s.oneShotEnd = 1000; }, 999, {1000}, true},
        {"one-shot overshoot at double speed lands on the end",
         [](Snap& s) { s.tapeSpeed = TapeSpeed::doubled; s.oneShotEnd = 24'000; }, 23'999, {24'000}, true},
        {"one-shot end in reverse", [](Snap& s) { s.tapeDir = TapeDirection::reverse; s.oneShotEnd = 500; }, 501,
         {500}, true},
        {"forward stops on the last frame", [](Snap&) {}, kTapeLength - 2,
         {kTapeLength - 1, kTapeLength - 1}, true},
        {"double speed stops on the last frame", [](Snap& s) { s.tapeSpeed = TapeSpeed::doubled; },
         kTapeLength - 2, {kTapeLength - 1}, true},
        {"reverse stops on frame 0", [](Snap& s) { s.tapeDir = TapeDirection::reverse; }, 1, {0, 0}, true},
        {"an inactive loop does not wrap", [](Snap& s) { s.loopOut = 100; }, 99, {100, 101},
         false},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportState transport(kTapeLength, 48000);
        Snap snap = transport.snapshot();
        // Both flags start out true, so the checks at the end can tell that a stop clears
        // recording as well as playing.
        snap.isPlaying = snap.isRecording = true;
        c.arrange(snap);
        snap.headPos = c.head;
        for (size_t i = 0; i < c.heads.size(); ++i) {
            advanceHead(snap);
            EXPECT_EQ(snap.headPos, c.heads[i]) << "advance " << i;
            // The last advance is left to the checks below, since it may be the one that stops.
            if (i + 1 < c.heads.size()) {
                EXPECT_TRUE(snap.isPlaying) << "advance " << i;
            }
        }
        EXPECT_EQ(snap.isPlaying, !c.stops);
        EXPECT_EQ(snap.isRecording, !c.stops);
        // The one-shot cases set a real frame here, so -1 shows that the stop also cleared it.
        if (c.stops) {
            EXPECT_EQ(snap.oneShotEnd, -1);
        }
    }
}

} // namespace
} // namespace kr
