/*
 * Two runs fill one pair of buffers: append() advances tailEnd_ until endRun() switches it to
 * headEnd_. The release store of either end pairs with the acquire load in readyFrom(), so the
 * reader sees the samples behind it.
 */
#include "Audio/StreamedFrames.h"

#include <algorithm>

namespace kr {

StreamedFrames::StreamedFrames(int64_t length, int64_t start)
    : capacity_(std::max<int64_t>(length, 0)), start_(std::clamp<int64_t>(start, 0, capacity_)),
      left_(std::make_unique_for_overwrite<float[]>(size_t(capacity_))),
      right_(std::make_unique_for_overwrite<float[]>(size_t(capacity_))), length_(capacity_),
      tailEnd_(start_) {
}

int64_t StreamedFrames::readyFrom(int64_t frame) const {
    const int64_t tailEnd = tailEnd_.load(std::memory_order_acquire);
    // With start 100, tailEnd 300 and headEnd 40, frame 250 gives 50, frame 10 gives 30 and frame
    // 60 gives 0.
    if (frame >= start_ && frame < tailEnd) return tailEnd - frame;
    const int64_t headEnd = headEnd_.load(std::memory_order_acquire);
    if (frame >= 0 && frame < headEnd) return headEnd - frame;
    return 0;
}

void StreamedFrames::append(std::span<const float> left, std::span<const float> right) {
    std::atomic<int64_t>& end = inHead_ ? headEnd_ : tailEnd_;
    const int64_t at = end.load(std::memory_order_relaxed);
    const int64_t limit = inHead_ ? start_ : capacity_;
    // The shorter channel sets the count; once a run is full, it is 0.
    const auto n =
        size_t(std::clamp<int64_t>(std::min(std::ssize(left), std::ssize(right)), 0, limit - at));
    std::copy_n(left.begin(), n, left_.get() + at);
    std::copy_n(right.begin(), n, right_.get() + at);
    end.store(at + int64_t(n), std::memory_order_release);
}

void StreamedFrames::endRun() {
    if (inHead_) {
        const int64_t end = headEnd_.load(std::memory_order_relaxed);
        // Zeros go in before headEnd_ covers them, as the buffers start uninitialised.
        std::fill(left_.get() + end, left_.get() + start_, 0.0f);
        std::fill(right_.get() + end, right_.get() + start_, 0.0f);
        headEnd_.store(start_, std::memory_order_release);
        return;
    }
    length_.store(tailEnd_.load(std::memory_order_relaxed), std::memory_order_release);
    inHead_ = true;
}

} // namespace kr
