/*
 * Checks a ring that passes stereo audio blocks from a producer to a consumer, with a stamp
 * describing each block. Pushing either stores a whole block or refuses it, and draining hands
 * over the stamps in order together with up to two pieces of samples. Frame positions and block
 * numbers keep rising across wraps, which lets a consumer notice gaps. Most tests push and drain
 * on one thread to pin down the accounting, and the last runs a producer thread against a
 * consumer.
 */
#include "KorvalinStream/VXStreamRing.h"

#include "support/AllocationCounter.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace kr {
namespace {

using Stamp = VXStreamRing::Stamp;

// What the consumer saw of one block.
struct Drained {
    Stamp stamp;
    std::vector<float> samples;
    // Zero for a refused block, one for samples in a single run, two when they wrap past the end
    // of the ring.
    int pieces = 0;
};

// Copies the samples inside the callback, because drained space can be overwritten by later
// pushes. The default limit is far above the stamp capacities used here, so it empties the ring. A
// missing piece arrives as a null pointer.
std::vector<Drained> drainAll(VXStreamRing& ring, int64_t maxBlocks = 1 << 20) {
    std::vector<Drained> out;
    ring.drain(maxBlocks, [&](const Stamp& stamp, const float* first, int64_t firstFrames,
                              const float* second, int64_t secondFrames) {
        Drained block{stamp, {}, 0};
        if (first)
            block.samples.insert(block.samples.end(), first, first + 2 * firstFrames),
                ++block.pieces;
        if (second)
            block.samples.insert(block.samples.end(), second, second + 2 * secondFrames),
                ++block.pieces;
        out.push_back(std::move(block));
    });
    return out;
}

// Interleaved frames whose left sample is base + i and right sample -(base + i).
std::vector<float> ramp(int64_t frames, float base = 1) {
    std::vector<float> out;
    for (int64_t i = 0; i < frames; ++i) {
        out.push_back(base + static_cast<float>(i));
        out.push_back(-(base + static_cast<float>(i)));
    }
    return out;
}

// The fixed time 77 and rate 48000 reappear in the expected stamps below.
void pushFrames(VXStreamRing& ring, int64_t frames, float base = 1) {
    const auto block = ramp(frames, base);
    ring.writeInterleaved(block.data(), frames, 77, 48000);
}

TEST(VXStreamRing, SizesItsRingsFromTheLongestNeed) {
    struct Case {
        double seconds, rate;
        int64_t maxBlock, capacity, stamps, staged;
    };
    // clang-format off
    const Case cases[] = {
        {1.0, 192000, 8192, 262144, 4096, 8192},
        {1.0,  48000,  512,  65536, 1024,  512},
        {0.0,      0,    0,   1024,   64,    1},
        {0.001,    0, 4096,  16384,  256, 4096},
    };
    // clang-format on
    for (const auto& c : cases) {
        VXStreamRing ring(c.seconds, c.rate, c.maxBlock);
        EXPECT_EQ(ring.capacity(), c.capacity) << c.seconds << " s at " << c.rate;
        EXPECT_EQ(ring.stampCapacity(), c.stamps);
        EXPECT_EQ(ring.maxBlockFrames(), c.staged);
        EXPECT_TRUE(ring.accepting());
        EXPECT_EQ(ring.pendingFrames(), 0);
    }
}

TEST(VXStreamRing, IgnoredPushesCountNothing) {
    VXStreamRing ring(0, 0, 16);
    pushFrames(ring, 0);
    pushFrames(ring, -3);
    ring.setAccepting(false);
    pushFrames(ring, 8);
    ring.setAccepting(true);
    pushFrames(ring, 8);
    const auto blocks = drainAll(ring);
    ASSERT_EQ(blocks.size(), 1u);
    // The accepted block has number 0, so the three ignored pushes used up no block numbers. A
    // consumer would otherwise take them for losses.
    EXPECT_EQ(blocks[0].stamp, (Stamp{0, 0, 8, false, 77, 48000}));
    EXPECT_EQ(blocks[0].samples, ramp(8));
    EXPECT_EQ(ring.droppedFrames(), 0);
}

TEST(VXStreamRing, RefusesWholeBlocksThatDoNotFitAndReportsThemAsDropped) {
    VXStreamRing ring(0, 0, 16); // 1024 frames
    pushFrames(ring, 2048);      // larger than the ring
    pushFrames(ring, 1000);
    pushFrames(ring, 24); // fills it exactly
    pushFrames(ring, 1);  // refused until the consumer drains
    // 2048 + 1 frames were refused. Pending frames count stored audio only, so they stop at the
    // capacity of 1024.
    EXPECT_EQ(ring.droppedFrames(), 2049);
    EXPECT_EQ(ring.pendingFrames(), 1024);

    const auto blocks = drainAll(ring);
    ASSERT_EQ(blocks.size(), 4u);
    // A refused block gets a number and a stamp but takes no space: its index is where it would
    // have started, and the next accepted block starts at that same index. Both 3 and 4 therefore
    // report 1024.
    EXPECT_EQ(blocks[0].stamp, (Stamp{0, 0, 2048, true, 77, 48000}));
    EXPECT_EQ(blocks[0].pieces, 0);
    EXPECT_EQ(blocks[1].stamp, (Stamp{1, 0, 1000, false, 77, 48000}));
    EXPECT_EQ(blocks[2].stamp, (Stamp{2, 1000, 24, false, 77, 48000}));
    EXPECT_EQ(blocks[3].stamp, (Stamp{3, 1024, 1, true, 77, 48000}));
    EXPECT_EQ(ring.pendingFrames(), 0);

    pushFrames(ring, 1);
    ASSERT_EQ(drainAll(ring)[0].stamp, (Stamp{4, 1024, 1, false, 77, 48000}));
}

TEST(VXStreamRing, AFullStampRingLosesTheBlockAndLeavesAGapInTheSequence) {
    VXStreamRing ring(0, 0, 1); // 64 stamps
    for (int i = 0; i < 64; ++i)
        pushFrames(ring, 1);
    // All 64 stamps are taken, so this block, number 64, cannot even be reported as dropped. The
    // consumer learns of it only from the jump from 63 to 65, while its five frames still enter
    // the dropped count.
    pushFrames(ring, 5);
    EXPECT_EQ(ring.lostBlocks(), 1);
    EXPECT_EQ(ring.droppedFrames(), 5);
    EXPECT_EQ(drainAll(ring).back().stamp.blockSeq, 63);
    pushFrames(ring, 1);
    EXPECT_EQ(drainAll(ring).front().stamp.blockSeq, 65);
}

TEST(VXStreamRing, ABlockThatWrapsArrivesInTwoPiecesThatAddUp) {
    VXStreamRing ring(0, 0, 16); // 1024 frames
    pushFrames(ring, 1000);
    drainAll(ring);
    pushFrames(ring, 24, 5000); // ends exactly at the ring's end
    // Starts at index 1024, which is the first slot of the ring, and so stays in one piece. It
    // fits because the first 1000 frames were drained, leaving 24 + 1000 = 1024 in use.
    pushFrames(ring, 1000, 7000);
    auto blocks = drainAll(ring);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].pieces, 1);
    EXPECT_EQ(blocks[0].samples, ramp(24, 5000));
    EXPECT_EQ(blocks[1].stamp.ringIndex, 1024);

    pushFrames(ring, 100, 9000); // 24 frames before the end, 76 after
    blocks = drainAll(ring);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].pieces, 2);
    EXPECT_EQ(blocks[0].samples, ramp(100, 9000));
}

TEST(VXStreamRing, PlanarPushesWithoutARightChannelFillBothSides) {
    VXStreamRing ring(0, 0, 16);
    const std::vector<float> left{1, 2, 3}, right{-1, -2, -3};
    ring.push(left.data(), right.data(), 3, 1, 44100);
    ring.push(left.data(), nullptr, 3, 2, 44100);
    const auto blocks = drainAll(ring);
    EXPECT_EQ(blocks[0].samples, (std::vector<float>{1, -1, 2, -2, 3, -3}));
    EXPECT_EQ(blocks[1].samples, (std::vector<float>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(blocks[1].stamp.rate, 44100);
}

TEST(VXStreamRing, StagedFramesPublishAsOneBlock) {
    VXStreamRing ring(0, 0, 4);
    // Only indices 0 to 3 fit a block of four. Staging at -1 and 4 must be ignored, and the commit
    // of five frames is cut to four.
    for (int64_t i = -1; i <= 4; ++i)
        ring.stage(i, static_cast<float>(i), static_cast<float>(10 * i));
    ring.commit(9, 5, 48000);
    const auto blocks = drainAll(ring);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].stamp.frames, 4);
    EXPECT_EQ(blocks[0].samples, (std::vector<float>{0, 0, 1, 10, 2, 20, 3, 30}));
}

TEST(VXStreamRing, DrainTakesAtMostMaxBlocksAndDiscardAllEmptiesTheRing) {
    VXStreamRing ring(0, 0, 16);
    ring.discardAll();
    EXPECT_EQ(ring.pendingFrames(), 0);
    for (int i = 0; i < 5; ++i)
        pushFrames(ring, 300); // the fifth is refused
    EXPECT_EQ(drainAll(ring, 0).size(), 0u);
    EXPECT_EQ(drainAll(ring, 2).size(), 2u);
    // Three blocks of 300 were stored, as a fourth would need 1200 of 1024 frames. Draining two of
    // them leaves 300.
    EXPECT_EQ(ring.pendingFrames(), 300);
    ring.discardAll();
    EXPECT_EQ(ring.pendingFrames(), 0);
    // The stamps must be gone as well, including those of refused blocks, or the consumer would
    // still be called.
    EXPECT_TRUE(drainAll(ring).empty());
}

TEST(VXStreamRing, PushAllocatesNothing) {
    VXStreamRing ring(1, 48000, 512);
    const std::vector<float> left(512, 0.5f), right(512, -0.5f);
    test::AllocationCounter counter;
    // Nothing is drained, so the 65,536 frames are full after 128 blocks and the remaining 72 are
    // refused. Both outcomes are thus covered by the count.
    for (int i = 0; i < 200; ++i)
        ring.push(left.data(), right.data(), 512, static_cast<uint64_t>(i), 48000);
    EXPECT_EQ(counter.count(), 0);
}

// A producer thread pushes blocks of random size whose frames say which block
// and which frame they are; the consumer checks that every accepted frame
// arrives once and in order and that every refused or lost frame is counted.
TEST(VXStreamRing, ThreadsPassEveryAcceptedFrameOnceAndInOrder) {
    constexpr int64_t blocks = 1'000'000;
    // The sizes are drawn before the thread starts and not changed afterwards, so both threads can
    // read them without a lock. Block numbers below one million are exact in a float, which holds
    // whole numbers up to 16,777,216.
    std::vector<int32_t> sizes(blocks);
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> size(1, 1024);
    for (auto& s : sizes)
        s = size(random);

    VXStreamRing ring(0.1, 48000, 1024);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<float> left(1024), right(1024);
        for (int64_t b = 0; b < blocks; ++b) {
            for (int32_t i = 0; i < sizes[b]; ++i) {
                left[i] = static_cast<float>(b);
                right[i] = static_cast<float>(i);
            }
            ring.push(left.data(), right.data(), sizes[b], static_cast<uint64_t>(b), 48000);
        }
        done = true;
    });

    int64_t nextSeq = 0, nextIndex = 0, refused = 0, lost = 0, lostBlocks = 0;
    bool ok = true;
    auto check = [&](const Stamp& stamp, const float* first, int64_t firstFrames,
                     const float* second, int64_t secondFrames) {
        // A jump in the numbering means blocks without a stamp. Their sizes are looked up in the
        // shared table, since nothing in the ring records them.
        for (; nextSeq < stamp.blockSeq; ++nextSeq, ++lostBlocks)
            lost += sizes[nextSeq];
        // Results go into one flag, as there may be hundreds of millions of frames. Once it is
        // false, the later comparisons are skipped.
        ok = ok && stamp.blockSeq == nextSeq && stamp.frames == sizes[nextSeq] &&
             stamp.hostTime == static_cast<uint64_t>(nextSeq);
        ++nextSeq;
        // Counted after the number has advanced, because a refused block uses a number but no ring
        // space; `nextIndex` stays put.
        if (stamp.dropped) {
            refused += stamp.frames;
            return;
        }
        ok = ok && stamp.ringIndex == nextIndex && firstFrames + secondFrames == stamp.frames;
        nextIndex += stamp.frames;
        for (int64_t i = 0; i < stamp.frames; ++i) {
            const float* frame = i < firstFrames ? first + 2 * i : second + 2 * (i - firstFrames);
            ok = ok && frame[0] == static_cast<float>(stamp.blockSeq) &&
                 frame[1] == static_cast<float>(i);
        }
    };
    std::mt19937 consumerRandom(11);
    // Taking 1 to 64 blocks at a time varies how full the ring gets. Blocks pushed after the last
    // pass are picked up by the drain after the join, when the producer can add no more.
    while (!done.load())
        ring.drain(1 + consumerRandom() % 64, check);
    producer.join();
    ring.drain(1 << 20, check);
    // Blocks lost at the very end have no later stamp to reveal the gap, so they are added here.
    for (; nextSeq < blocks; ++nextSeq, ++lostBlocks)
        lost += sizes[nextSeq];

    EXPECT_TRUE(ok);
    EXPECT_EQ(ring.lostBlocks(), lostBlocks);
    EXPECT_EQ(ring.droppedFrames(), refused + lost);
    EXPECT_EQ(ring.pendingFrames(), 0);
    // Guards against a run in which no audio got through and the other checks had nothing to
    // compare.
    EXPECT_GT(nextIndex, 0);
}

} // namespace
} // namespace kr
