#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace kr {

// The relay sender's ring of interleaved stereo samples between the render
// (the only writer) and the relay's drain (the only reader). Both counters
// run free and wrap; head − tail is the number of unread frames. A full ring
// gives way to the writer: the render moves the tail on past its oldest
// frames and counts them as dropped, and the drain's commit of a chunk copied
// meanwhile fails. Samples are relaxed atomics, so that such an overwrite is
// no data race.
class RelayRing {
public:
    static constexpr uint32_t kMinCapacityFrames = 2048;

    // The larger of 2048 and the next power of two at or above the whole
    // frames in ringMs of audio.
    static uint32_t capacityFor(double ringMs, double sampleRate);

    // capacityFrames is a power of two.
    explicit RelayRing(uint32_t capacityFrames);
    RelayRing(const RelayRing&) = delete;
    RelayRing& operator=(const RelayRing&) = delete;

    // The render's side: never blocks, never allocates. A buffer of more than
    // capacityFrames frames leaves its last capacityFrames frames.
    void write(const float* left, const float* right, uint32_t frames);

    // The drain's side: copies the oldest chunkFrames frames interleaved into
    // stage (2 × chunkFrames samples) and consumes them. False, with nothing
    // consumed, when fewer are unread or the writer dropped them under the copy.
    bool drainChunk(std::span<float> stage, uint32_t chunkFrames);

    uint32_t capacityFrames() const { return capacityFrames_; }
    uint32_t head() const { return head_.load(std::memory_order_acquire); }
    uint32_t tail() const { return tail_.load(std::memory_order_acquire); }
    uint64_t droppedFrames() const { return droppedFrames_.load(std::memory_order_relaxed); }

private:
    // Moves the tail on so that `frames` more fit.
    void makeRoom(uint32_t head, uint32_t frames);

    const uint32_t capacityFrames_;
    const uint32_t mask_;
    std::unique_ptr<std::atomic<float>[]> samples_;
    std::atomic<uint32_t> head_{0};
    std::atomic<uint32_t> tail_{0};
    std::atomic<uint64_t> droppedFrames_{0};
};

} // namespace kr
