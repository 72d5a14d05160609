/*
 * Checks the column peaks that the wave drawing works from, as computed by peaks() from a lane's
 * source and a view. Most tests write known values into a tape, choose a view whose frames divide
 * evenly into columns, and compare the positive and negative peaks with values worked out by hand.
 * They go from plain reading (floor, stride, edges) to the mappings that send a view frame
 * elsewhere: the reference window, then loop cells that play the other side's tape. The last test
 * reads a tape and a cell array while a second thread keeps writing both.
 */
#include "Audio/TransportState.h"
#include "KorvalinMode/KRWave.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace kr {
namespace {

using KRWave::peaks;

// The expected zeros in the tests count on each frame of a new tape reading as 0 until setFrame()
// writes it.
std::shared_ptr<TapeBuffer> tapeOf(int64_t frames) {
    return std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{frames});
}

// A frame is two neighbouring samples. Both get the same value, so the mono mix of the frame is
// exactly that value and needs no rounding allowance.
void setFrame(TapeBuffer& tape, int64_t frame, float value) {
    tape.setSample(2 * frame, value);
    tape.setSample(2 * frame + 1, value);
}

// One column showing exactly one frame.
double frameShown(const KRLaneSource& source, KRView view, int64_t frame) {
    // The view is a copy, so the caller's loop fields stay in force while the window shrinks to
    // one frame. Only the positive peak is returned: a negative frame would show as 0 here.
    view.start = frame;
    view.length = 1;
    return peaks(source, view, 1, 0).pos[0];
}

TEST(KRWavePeaksTest, NoColumnsOrAnEmptyViewReadNothing) {
    // The two cases differ in shape: zero columns give empty vectors, while an empty view still
    // gives one zero for each column asked for.
    const KRLaneSource source{.tape = tapeOf(100)};
    const auto none = peaks(source, {.start = 0, .length = 100}, 0, 0);
    EXPECT_TRUE(none.pos.empty());
    EXPECT_TRUE(none.neg.empty());
    const auto empty = peaks(source, {.start = 0, .length = 0}, 3, 0);
    EXPECT_EQ(empty.pos, std::vector<double>(3, 0.0));
    EXPECT_EQ(empty.neg, std::vector<double>(3, 0.0));
}

TEST(KRWavePeaksTest, MonoPeaksPerColumnAboveTheFloor) {
    auto tape = tapeOf(400);
    // Column 0: a stereo frame whose mono mix is 0.25 up; column 1: 0.5 down.
    tape->setSample(2 * 10, 0.75f);
    // The mix is (0.75 − 0.25) ÷ 2 = 0.25, so the negative sample leaves no trace in the column's
    // negative peak.
    tape->setSample(2 * 10 + 1, -0.25f);
    // With 100 frames to a column, frames 150 and 160 share column 1. One feeds its negative peak,
    // kept as the magnitude 0.5, the other its positive peak.
    setFrame(*tape, 150, -0.5f);
    setFrame(*tape, 160, 0.125f);
    const KRLaneSource source{.tape = tape};
    const KRView view{.start = 0, .length = 400, .tapeLength = 400};
    struct Case {
        double floor;
        std::vector<double> pos, neg;
    };
    // The floor acts on each direction by itself: at 0.25 column 1 loses its positive 0.125 but
    // keeps its negative 0.5.
    const Case cases[] = {
        {0, {0.25, 0.125, 0, 0}, {0, 0.5, 0, 0}},
        {0.25, {0.25, 0, 0, 0}, {0, 0.5, 0, 0}}, // equal to the floor stays
        {0.2500001, {0, 0, 0, 0}, {0, 0.5, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "floor " << c.floor);
        const auto result = peaks(source, view, 4, c.floor);
        EXPECT_EQ(result.pos, c.pos);
        EXPECT_EQ(result.neg, c.neg);
    }
}

TEST(KRWavePeaksTest, LongColumnsAreReadWithAStride) {
    struct Case {
        int64_t columnFrames, hotFrame;
        bool seen;
    };
    // The stride is the column's length ÷ 64 in whole numbers. For 1,000 frames that is 15, so
    // frame 990 = 66 × 15 is read, while 999 falls between steps and its peak goes unseen.
    const Case cases[] = {
        {100, 37, true},  {100, 99, true}, // 100 ÷ 64 is 1: every frame
        {128, 2, true},   {128, 1, false}, // every second frame
        {1000, 15, true}, {1000, 990, true}, {1000, 14, false}, {1000, 999, false}, // every 15th
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columnFrames << " frames, hot " << c.hotFrame);
        auto tape = tapeOf(c.columnFrames);
        setFrame(*tape, c.hotFrame, 1);
        const auto result = peaks({.tape = tape}, {.start = 0, .length = c.columnFrames}, 1, 0);
        EXPECT_EQ(result.pos[0], c.seen ? 1.0 : 0.0);
    }
}

TEST(KRWavePeaksTest, FramesOutsideTheTapeReadItsEdges) {
    auto tape = tapeOf(100);
    setFrame(*tape, 0, 0.25f);
    setFrame(*tape, 99, 0.5f);
    const KRLaneSource source{.tape = tape};
    // Frame −20 reads frame 0 and frame 150 reads frame 99, the last one. The two edges hold
    // different values, so a mix-up would show.
    EXPECT_EQ(frameShown(source, {}, -20), 0.25);
    EXPECT_EQ(frameShown(source, {}, 150), 0.5);
    // A tape without frames is silence.
    EXPECT_EQ(peaks({.tape = tapeOf(0)}, {.start = 0, .length = 10}, 2, 0).pos,
              std::vector<double>(2, 0.0));
}

TEST(KRWavePeaksTest, ReferenceWindowReplaysWithinTheLoopCycle) {
    // Every frame holds its own index, scaled.
    constexpr int64_t kFrames = 288000;
    auto tape = tapeOf(kFrames);
    // All indices are below 2^24 and so exact as floats; the quotients stay distinct, and the
    // value read back tells which tape frame was used.
    const auto level = [](int64_t f) { return static_cast<float>(f) / kFrames; };
    for (int64_t f = 0; f < kFrames; ++f)
        setFrame(*tape, f, level(f));
    const KRLaneSource source{.tape = tape, .refOn = true, .refStart = 1000, .refLen = 500};
    struct Case {
        bool loopActive;
        int64_t loopIn, loopOut, viewFrame, tapeFrame;
    };
    // View frame 48600 lies 600 into the loop; 600 mod 500 = 100, so it reads 1000 + 100 = 1100.
    // The loop's bounds hold the window even while the loop is off, and the end is exclusive:
    // 96000 reads itself. Bounds that are equal or inverted count as no loop, so frame 287999
    // gives 499 and reads 1499.
    const Case cases[] = {
        {true, 48000, 96000, 48600, 1100},
        {false, 48000, 96000, 48600, 1100},
        {true, 48000, 96000, 48000, 1000},
        {true, 48000, 96000, 47999, 47999},
        {true, 48000, 96000, 96000, 96000},
        {true, 48000, 96000, 100000, 100000},
        // Without a loop the whole tape is the cycle.
        {false, 0, 0, 600, 1100},
        {false, 96000, 48000, 288000 - 1, 1499},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << c.loopIn << "..." << c.loopOut << " "
                                        << c.loopActive << ", view frame " << c.viewFrame);
        const KRView view{.tapeLength = kFrames,
                          .loopIn = c.loopIn,
                          .loopOut = c.loopOut,
                          .loopActive = c.loopActive};
        EXPECT_EQ(frameShown(source, view, c.viewFrame), level(c.tapeFrame));
    }
}

TEST(KRWavePeaksTest, LoopCellsPlayingTheOtherSideReadItsTape) {
    constexpr int64_t kTrack = 3;
    // Cells not stored below keep −1, which leaves a lane on its own tape.
    CellArray<int64_t> cells(-1);
    const auto cell = [&](int64_t track, int64_t c, int64_t side) { cells.store(track, c, side); };
    cell(kTrack, 1, 1); // track 3 plays side B: cell 1 names its own side
    cell(kTrack, 0, 0); // cells 0, 2 and 127 play side A; cell 3 its own (−1)
    cell(kTrack, 2, 0);
    cell(kTrack, 127, 0);

    auto own = tapeOf(1000);
    auto other = tapeOf(1000);
    for (int64_t f = 0; f < 1000; ++f) {
        setFrame(*own, f, 0.25f);
        setFrame(*other, f, 0.5f);
    }
    const KRLaneSource withB{.tape = own,
                             .tapeB = other,
                             .trackIndex = kTrack,
                             .trackSide = 1,
                             .cellRefSource = cells.ref()};
    KRLaneSource withoutB = withB;
    withoutB.tapeB = nullptr;
    const KRView fourCells{.start = 0,
                           .length = 1000,
                           .tapeLength = 1000,
                           .loopIn = 0,
                           .loopOut = 1000,
                           .loopActive = true,
                           .loopDivisions = 4};
    KRView loopOff = fourCells;
    loopOff.loopActive = false;
    // 200 cells of 5 frames: columns from cell 150 on stay in cell 127, never the next track's.
    KRView manyCells = fourCells;
    manyCells.loopDivisions = 200;
    KRView beforeLoop = fourCells;
    // Columns 0 to 3 end before frame 500 and take cell 0. Columns 4 to 7 then match cells 0 to 3
    // one to one.
    beforeLoop.loopIn = 500; // cells of 125 frames from frame 500

    struct Case {
        const char* what;
        // The table holds references, so the sources and views must be named locals that outlive
        // it.
        const KRLaneSource& source;
        const KRView& view;
        int64_t columns;
        std::vector<double> pos;
    };
    // The tapes are constant, so 0.5 means the other side was read and 0.25 the lane's own. In the
    // 200-cell case column 5 starts at frame 625, in cell 125, and shows 0.25 although its later
    // frames reach cell 127: a column takes its tape from the cell where it starts.
    const Case cases[] = {
        {"other, own side, other, own", withB, fourCells, 4, {0.5, 0.25, 0.5, 0.25}},
        {"no other tape", withoutB, fourCells, 4, {0.25, 0.25, 0.25, 0.25}},
        {"loop off: cell 0 everywhere", withB, loopOff, 4, {0.5, 0.5, 0.5, 0.5}},
        {"cells clamped to 127",
         withB,
         manyCells,
         8,
         {0.5, 0.25, 0.25, 0.25, 0.25, 0.25, 0.5, 0.5}},
        {"frames before the loop are cell 0",
         withB,
         beforeLoop,
         8,
         {0.5, 0.5, 0.5, 0.5, 0.5, 0.25, 0.5, 0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(peaks(c.source, c.view, c.columns, 0).pos, c.pos);
    }
}

TEST(KRWavePeaksThreadTest, PeaksReadATapeTheRenderIsWriting) {
    auto tape = tapeOf(48000);
    CellArray<int64_t> cells(-1);
    std::atomic<bool> done{false};
    std::thread render([&] {
        // The flag is looked at between passes only, so the thread finishes the pass it is in
        // before it ends.
        for (int pass = 0; !done.load(); ++pass) {
            const float value = static_cast<float>(pass % 100) / 100;
            for (int64_t f = 0; f < tape->length(); f += 7)
                setFrame(*tape, f, value);
            tape->setWriteEnd(tape->length());
            // Cell 0 flips between −1 and 1 from pass to pass, so the choice of tape changes under
            // the reader too.
            cells.store(0, 0, pass % 2 == 0 ? -1 : 1);
        }
    });
    const KRLaneSource source{.tape = tape, .tapeB = tapeOf(48000), .cellRefSource = cells.ref()};
    const KRView view{.start = 0,
                      .length = 48000,
                      .tapeLength = 48000,
                      .loopIn = 0,
                      .loopOut = 48000,
                      .loopActive = true,
                      .loopDivisions = 4};
    for (int i = 0; i < 200; ++i) {
        const auto result = peaks(source, view, 230, 0);
        // Written values run from 0 to 0.99 and the second tape stays silent, so a peak above 1
        // could not come from either tape.
        for (double p : result.pos)
            ASSERT_LE(p, 1.0);
    }
    // This must come before join(), which would otherwise wait forever.
    done = true;
    render.join();
}

} // namespace
} // namespace kr
