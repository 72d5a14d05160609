#include "Audio/RelayRing.h"

#include <atomic>
#include <gtest/gtest.h>
#include <numeric>
#include <thread>
#include <vector>

namespace kr {
namespace {

// Writes `frames` frames numbered from `first` (left n, right −n).
void writeNumbered(RelayRing& ring, uint32_t first, uint32_t frames) {
    std::vector<float> left(frames), right(frames);
    for (uint32_t k = 0; k < frames; ++k) {
        left[k] = static_cast<float>(first + k);
        right[k] = -left[k];
    }
    ring.write(left.data(), right.data(), frames);
}

// Drains `frames` frames in one chunk; returns their numbers (−1 when nothing came).
std::vector<float> drainNumbers(RelayRing& ring, uint32_t frames) {
    std::vector<float> stage(2 * frames);
    if (!ring.drainChunk(stage, frames)) return {-1};
    std::vector<float> numbers;
    for (uint32_t k = 0; k < frames; ++k) {
        EXPECT_EQ(stage[2 * k + 1], -stage[2 * k]);
        numbers.push_back(stage[2 * k]);
    }
    return numbers;
}

std::vector<float> numbersFrom(float first, size_t count) {
    std::vector<float> numbers(count);
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

TEST(RelayRing, CapacityIsAPowerOfTwoOfAtLeast2048) {
    const struct {
        double ringMs, sampleRate;
        uint32_t capacity;
    } cases[] = {
        {0, 48000, 2048},    {10, 48000, 2048}, {42.667, 48000, 2048}, {42.7, 48000, 4096},
        {500, 48000, 32768}, {-5, 48000, 2048}, {1000, 44100, 65536}}; // 42.667 ms is 2048.016
                                                                       // frames: whole frames count
    for (const auto& c : cases)
        EXPECT_EQ(RelayRing::capacityFor(c.ringMs, c.sampleRate), c.capacity) << c.ringMs;
}

TEST(RelayRing, AFullRingDropsItsOldestFrames) {
    RelayRing ring(2048);
    writeNumbered(ring, 0, 2000);
    writeNumbered(ring, 2000, 512);
    EXPECT_EQ(ring.droppedFrames(), 464u);
    EXPECT_EQ(ring.tail(), 464u);
    EXPECT_EQ(ring.head(), 2512u);
    // What is left wraps at the ring's end and reads in order.
    EXPECT_EQ(drainNumbers(ring, 2048), numbersFrom(464, 2048));
    EXPECT_EQ(drainNumbers(ring, 1), std::vector<float>{-1}) << "nothing left";
}

TEST(RelayRing, AnOversizedBufferKeepsItsLastFrames) {
    RelayRing ring(2048);
    writeNumbered(ring, 0, 100);
    writeNumbered(ring, 100, 3000);
    EXPECT_EQ(ring.droppedFrames(), 100u + 952u);
    EXPECT_EQ(ring.head() - ring.tail(), 2048u);
    EXPECT_EQ(drainNumbers(ring, 2048), numbersFrom(1052, 2048));
}

// A writer that overruns the reader: every chunk the drain commits is whole,
// in order, and no frame is both dropped and drained.
TEST(RelayRing, ConcurrentDrainNeverPostsATornChunk) {
    constexpr uint32_t kChunk = 256, kBuffers = 4000, kBuffer = 128;
    RelayRing ring(2048);
    std::atomic<bool> done{false};
    uint64_t drained = 0;
    bool ordered = true;
    std::thread drain([&] {
        float next = -1;
        while (!done.load() || ring.head() - ring.tail() >= kChunk) {
            const std::vector<float> chunk = drainNumbers(ring, kChunk);
            if (chunk.size() != kChunk) continue;
            ordered = ordered && chunk == numbersFrom(chunk[0], kChunk) && chunk[0] > next;
            next = chunk.back();
            drained += kChunk;
        }
    });
    for (uint32_t b = 0; b < kBuffers; ++b)
        writeNumbered(ring, b * kBuffer, kBuffer);
    done = true;
    drain.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(drained + ring.droppedFrames() + (ring.head() - ring.tail()), kBuffers * kBuffer);
}

} // namespace
} // namespace kr
