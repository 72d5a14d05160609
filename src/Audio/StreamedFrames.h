#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace kr {

// Stereo frames of a known length that one thread decodes in two runs, from a
// start frame to the end and then from the beginning up to the start, while
// another thread plays what is there already. Lock-free: the writer publishes
// how far each run has come only after writing its frames, and the reader never
// waits, allocates or locks.
class StreamedFrames {
public:
    // Nothing is ready until written. Throws std::bad_alloc when the memory
    // cannot be had.
    StreamedFrames(int64_t length, int64_t start);
    StreamedFrames(const StreamedFrames&) = delete;
    StreamedFrames& operator=(const StreamedFrames&) = delete;

    // Any thread. Shortened when the first run ends early.
    int64_t length() const { return length_.load(std::memory_order_acquire); }
    int64_t start() const { return start_; }

    // Reader: how many frames from `frame` on are written, in one stretch; 0
    // when that frame is not written yet.
    int64_t readyFrom(int64_t frame) const;
    // Channel 0 is left, 1 right.
    const float* channel(int index) const { return index == 0 ? left_.get() : right_.get(); }

    // Writer: adds frames to the run under way; what would pass its end is dropped.
    void append(std::span<const float> left, std::span<const float> right);
    // Writer: ends the run under way. The first run ending short ends the
    // length there; frames the second run did not reach stay silent.
    void endRun();

private:
    const int64_t capacity_;
    const int64_t start_;
    // Left uninitialised: a frame is read only once it is written.
    std::unique_ptr<float[]> left_, right_;
    std::atomic<int64_t> length_;
    // The runs have written [start, tailEnd) and [0, headEnd).
    std::atomic<int64_t> tailEnd_;
    std::atomic<int64_t> headEnd_{0};
    bool inHead_ = false; // writer only
};

} // namespace kr
