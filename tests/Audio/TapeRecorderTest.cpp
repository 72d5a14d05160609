#include "Audio/TapeRecorder.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kr {
namespace {

constexpr int64_t kTapeLength = 1000;

struct Written {
    int64_t frame;
    float left;
};

struct RecordCase {
    const char* name;
    std::function<void(TransportState::Snapshot&)> arrange;
    // (head, input left) per recorded frame; the right input is −left.
    std::vector<std::pair<int64_t, float>> frames;
    std::vector<Written> expected; // every other frame stays at its starting value
    int64_t writeEnd;
};

void window(TransportState& t, int64_t start, int64_t length) {
    t.trackRefOn.store(0, true);
    t.trackRefStart.store(0, start);
    t.trackRefLen.store(0, length);
}

TEST(TapeRecorder, WritesTheInputWhereTheHeadPlays) {
    using Snap = TransportState::Snapshot;
    const RecordCase cases[] = {
        {"overdub adds", [](Snap&) {}, {{5, 1.0f}}, {{5, 1.25f}}, 6},
        // clang-format off
        {"overwrite replaces", [](Snap& s) { s.overwriteMode = true; }, {{5, 1.0f}}, {{5, 1.0f}},
         6},
        {"clean stack records at half amplitude",
         [](Snap& s) { s.overwriteMode = s.cleanStack = true; }, {{5, 1.0f}}, {{5, 0.5f}}, 6},
        {"double speed fills the two frames the head passes",
         [](Snap& s) { s.overwriteMode = true; s.tapeSpeed = TapeSpeed::doubled; }, {{0, 1.0f}, {2, 0.5f}},
         {{0, 1.0f}, {1, 1.0f}, {2, 0.5f}, {3, 0.5f}}, 4},
        {"double speed interpolates from the previous input",
         [](Snap& s) { s.overwriteMode = s.linearInterp = true; s.tapeSpeed = TapeSpeed::doubled; },
         {{0, 1.0f}, {2, 1.0f}}, {{0, 0.5f}, {1, 1.0f}, {2, 1.0f}, {3, 1.0f}}, 4},
        {"interpolation only at double speed",
         [](Snap& s) { s.overwriteMode = s.linearInterp = true; }, {{0, 1.0f}}, {{0, 1.0f}}, 1},
        {"double speed in reverse writes the frame before",
         [](Snap& s) { s.overwriteMode = true; s.tapeSpeed = TapeSpeed::doubled; s.tapeDir = TapeDirection::reverse; }, {{9, 1.0f}},
         {{9, 1.0f}, {8, 1.0f}}, 10},
        {"no second frame past the tape end",
         [](Snap& s) { s.overwriteMode = true; s.tapeSpeed = TapeSpeed::doubled; }, {{kTapeLength - 1, 1.0f}},
         {{kTapeLength - 1, 1.0f}}, kTapeLength},
        {"writeEnd only rises", [](Snap& s) { s.overwriteMode = true; }, {{900, 1.0f}, {3, 2.0f}},
         {{900, 1.0f}, {3, 2.0f}}, 901},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportState transport(kTapeLength, 48000);
        TapeSlots slots;
        auto tape = std::make_shared<TapeBuffer>(kTapeLength, 1.0);
        for (int64_t i = 0; i < tape->count(); ++i)
            tape->setSample(i, i % 2 ? -0.25f : 0.25f);
        slots.install(0, tape);
        Snap snap = transport.snapshot();
        c.arrange(snap);
        const ReadMapping mapping(snap);
        TapeRecorder recorder;
        for (auto [head, left] : c.frames)
            recorder.record(snap, slots, mapping, mapping.place(head), {left, -left});

        std::vector<float> expected(kTapeLength, 0.25f);
        for (auto [frame, left] : c.expected)
            expected[frame] = left;
        for (int64_t f = 0; f < kTapeLength; ++f) {
            ASSERT_FLOAT_EQ(tape->sample(2 * f), expected[f]) << "frame " << f;
            ASSERT_FLOAT_EQ(tape->sample(2 * f + 1), -expected[f]) << "frame " << f;
        }
        EXPECT_EQ(tape->writeEnd(), c.writeEnd);
        const float lastLeft = c.frames.back().second;
        EXPECT_EQ(recorder.previousInput(), (StereoFrame{lastLeft, -lastLeft}));
    }
}

// The window moves the write; the cell's offset and a cell's source side pick
// only the tape, and an empty slot takes nothing.
TEST(TapeRecorder, FollowsTheActiveTracksWindowAndCellSource) {
    TransportState transport(kTapeLength, 48000);
    transport.loopOut = 500;
    transport.loopActive = true;
    transport.loopDivisions = 2;
    window(transport, 100, 100);
    transport.cellRefOffset.store(0, 0, -400); // cell 0 of track 0
    transport.cellRefSource.store(0, 1,
                                  1); // cell 1 of track 0 plays side B
    TapeSlots slots;
    auto sideA = std::make_shared<TapeBuffer>(kTapeLength, 1.0);
    slots.install(0, sideA);
    TransportState::Snapshot snap = transport.snapshot();
    snap.overwriteMode = true;
    snap.tapeSpeed = TapeSpeed::doubled;
    snap.wasCleared = true;
    const ReadMapping mapping(snap);
    TapeRecorder recorder;

    // Head 199 in cell 0: window frame 199, then the head's next frame 200
    // through the window: 100.
    recorder.record(snap, slots, mapping, mapping.place(199), {1.0f, -1.0f});
    EXPECT_EQ(sideA->sample(2 * 199), 1.0f);
    EXPECT_EQ(sideA->sample(2 * 100), 1.0f);
    EXPECT_EQ(sideA->writeEnd(), 200);
    EXPECT_FALSE(snap.wasCleared);

    // Head 300 in cell 1, whose side B has no tape: nothing is written, yet
    // the input is kept for the next interpolation.
    recorder.record(snap, slots, mapping, mapping.place(300), {0.5f, -0.5f});
    for (int64_t i = 0; i < sideA->count(); ++i) {
        const int64_t frame = i / 2;
        if (frame != 199 && frame != 100) {
            ASSERT_EQ(sideA->sample(i), 0.0f) << i;
        }
    }
    EXPECT_EQ(recorder.previousInput(), (StereoFrame{0.5f, -0.5f}));

    // With a side B tape the same frame lands there.
    auto sideB = std::make_shared<TapeBuffer>(kTapeLength, 1.0);
    slots.install(TapeSlots::slotIndex(1, 0), sideB);
    recorder.record(snap, slots, mapping, mapping.place(300), {0.5f, -0.5f});
    EXPECT_EQ(sideB->sample(2 * 100), 0.5f);
    EXPECT_EQ(sideB->sample(2 * 101), 0.5f);

    // An active track beyond the track count records without its window.
    snap.trackCount = 0;
    recorder.record(snap, slots, mapping, mapping.place(40), {0.25f, -0.25f});
    EXPECT_EQ(sideA->sample(2 * 40), 0.25f);
    EXPECT_EQ(sideA->sample(2 * 41), 0.25f);
}

} // namespace
} // namespace kr
