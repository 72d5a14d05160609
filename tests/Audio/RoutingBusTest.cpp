/*
 * Checks the stereo ring and the shared bus that owns two such rings by writing frames whose
 * values carry their own number, so whatever comes back shows which frames were lost, reordered or
 * torn. Numbered produces the frames, and readFrom collects them in buffers prefilled with a
 * marker, which separates samples the ring wrote from those it left alone. The ring tests each
 * build their own ring. The bus test works on the one process-wide instance and clears it before
 * relying on its contents.
 */
#include "Audio/KorvalinRoutingBus.h"
#include "Audio/StereoRingBus.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <variant>
#include <vector>

namespace kr {
namespace {

// Feeds a ring numbered frames: frame n is (n, -n - 0.5), so that a frame read
// back tells which one it was and whether its halves belong together.
class Numbered {
public:
    // The count is clamped to 0 only for sizing the vectors and for numbering. The ring gets the
    // raw count, so a write of -5 tests how the ring itself handles a negative length.
    void write(StereoRingBus& ring, int64_t frames) {
        std::vector<float> left(std::max<int64_t>(frames, 0)), right(left.size());
        for (size_t k = 0; k < left.size(); ++k) {
            left[k] = static_cast<float>(next_ + k);
            right[k] = -left[k] - 0.5f;
        }
        ring.write(left.data(), right.data(), frames);
        next_ += std::max<int64_t>(frames, 0);
    }

private:
    // Starts at 0 in each object, so a temporary Numbered() writes frames from 0 again, while one
    // object kept across writes continues the sequence.
    int64_t next_ = 0;
};

struct Read {
    std::vector<float> left, right;
    int64_t taken;
};

// Reads into destinations prefilled with a marker.
Read readFrom(StereoRingBus& ring, int64_t frames, size_t room = 2048) {
    // The room must exceed the frames asked for, because the caller inspects the sample just past
    // them: a 1,024-frame read checks index 1,024 of 2,048.
    Read read{std::vector<float>(room, 7.0f), std::vector<float>(room, 7.0f), 0};
    read.taken = ring.read(read.left.data(), read.right.data(), frames);
    return read;
}

TEST(StereoRingBus, KeepsTheNewestFramesInOrderAndPadsWithSilence) {
    struct WriteOp {
        int64_t frames;
    };
    struct ReadOp {
        int64_t frames;
    };
    using Op = std::variant<WriteOp, ReadOp>;
    struct Case {
        const char* what;
        std::vector<Op> before;
        int64_t read;
        int64_t taken;
        float firstFrame;
    };
    // The ring holds 1,024 frames. After 1,500 the oldest left is 1500 - 1024 = 476. In the
    // overwrite case, 1,000 written and 900 read leave 100; another 1,000 make 1,100, so 76 more
    // are lost and reading starts at 900 + 76 = 976.
    const Case cases[] = {
        {"1,500 written: the last 1,024 remain", {WriteOp{1500}}, 1024, 1024, 476},
        {"256 read of 100", {WriteOp{100}}, 256, 100, 0},
        {"wrapping at the end of the ring",
         {WriteOp{1020}, ReadOp{1020}, WriteOp{10}},
         10,
         10,
         1020},
        {"overwriting after a wrap", {WriteOp{1000}, ReadOp{900}, WriteOp{1000}}, 1024, 1024, 976},
        {"writes of 0 or fewer frames", {WriteOp{10}, WriteOp{0}, WriteOp{-5}}, 20, 10, 0},
        {"a read of 0 frames", {WriteOp{10}, ReadOp{0}}, 20, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StereoRingBus ring;
        Numbered source;
        for (const Op& op : c.before) {
            if (const auto* write = std::get_if<WriteOp>(&op))
                source.write(ring, write->frames);
            else
                readFrom(ring, std::get<ReadOp>(op).frames);
        }
        const Read read = readFrom(ring, c.read);
        ASSERT_EQ(read.taken, c.taken);
        // Checks the whole request, not just the frames taken: with 256 asked of 100, frames 100
        // to 255 must be zeros and not the marker.
        for (int64_t k = 0; k < c.read; ++k) {
            const float left = k < c.taken ? c.firstFrame + k : 0.0f;
            const float right = k < c.taken ? -left - 0.5f : 0.0f;
            ASSERT_EQ(read.left[k], left) << "frame " << k;
            ASSERT_EQ(read.right[k], right) << "frame " << k;
        }
        EXPECT_EQ(read.left[c.read], 7.0f) << "nothing beyond the frames asked for";
        EXPECT_EQ(readFrom(ring, 10).taken, 0) << "the read emptied the ring";
    }
}

TEST(StereoRingBus, AReadOfNoFramesLeavesTheDestinationAlone) {
    StereoRingBus ring;
    Numbered().write(ring, 10);
    for (int64_t frames : {0, -3}) {
        const Read read = readFrom(ring, frames);
        EXPECT_EQ(read.taken, 0);
        EXPECT_EQ(read.left[0], 7.0f);
    }
}

TEST(StereoRingBus, TwoRenderThreadsOnDifferentClocksNeverTearAFrame) {
    // The looper writes 256-frame buffers while the sampler reads 235-frame
    // ones (48 kHz against 44.1 kHz): whatever the interleaving, every read is
    // one run of consecutive frames, whole, later than the previous read's.
    constexpr int64_t kTotal = 800 * 256;
    // Frame numbers stay below 204,800, so a float holds both n and n + 0.5 exactly and the
    // equality checks below need no tolerance.
    StereoRingBus ring;
    std::atomic<bool> done{false};
    std::thread looper([&] {
        Numbered source;
        for (int64_t written = 0; written < kTotal; written += 256) {
            source.write(ring, 256);
            std::this_thread::yield();
        }
        done = true;
    });

    float nextUnseen = 0;
    for (;;) {
        // The flag must be loaded before the read. Loaded after an empty read, it could already be
        // true because the looper wrote its last frames in between, and the loop would leave them
        // unread.
        const bool finished = done.load();
        const Read read = readFrom(ring, 235);
        if (read.taken == 0) {
            if (finished) break;
            continue;
        }
        // Greater is allowed as well as equal, since the writer may overwrite frames the reader
        // has not reached; going back is not.
        ASSERT_GE(read.left[0], nextUnseen);
        for (int64_t k = 0; k < read.taken; ++k) {
            ASSERT_EQ(read.right[k], -read.left[k] - 0.5f) << "torn frame";
            ASSERT_EQ(read.left[k], read.left[0] + k) << "not one run";
        }
        nextUnseen = read.left[read.taken - 1] + 1;
    }
    looper.join();
    // Overwriting drops the oldest frames, so the last one written, 204,799, must still arrive
    // however many were skipped before it.
    EXPECT_EQ(nextUnseen, static_cast<float>(kTotal));
}

TEST(KorvalinRoutingBus, IsOneInstanceWhoseRingsClearTogether) {
    KorvalinRoutingBus* seen[4] = {};
    std::vector<std::thread> threads;
    // Four threads may race to make the first call. Each stores into its own slot, and the joins
    // come before the slots are read.
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &KorvalinRoutingBus::shared(); });
    for (auto& thread : threads)
        thread.join();
    for (auto* bus : seen)
        EXPECT_EQ(bus, &KorvalinRoutingBus::shared());

    KorvalinRoutingBus& bus = KorvalinRoutingBus::shared();
    Numbered().write(bus.korvalinToKerfin, 300);
    Numbered().write(bus.kerfinToKorvalinInput, 20);
    bus.clearAll();
    for (StereoRingBus* ring : {&bus.korvalinToKerfin, &bus.kerfinToKorvalinInput}) {
        const Read read = readFrom(*ring, 64);
        EXPECT_EQ(read.taken, 0);
        // Zero instead of the marker 7 shows that a read from an empty ring still fills the
        // destination, unlike a read of 0 frames.
        EXPECT_EQ(read.left[0], 0.0f);
        EXPECT_EQ(read.right[63], 0.0f);
    }
    Numbered().write(bus.korvalinToKerfin, 5);
    EXPECT_EQ(readFrom(bus.korvalinToKerfin, 64).taken, 5) << "usable again after the clear";
}

} // namespace
} // namespace kr
