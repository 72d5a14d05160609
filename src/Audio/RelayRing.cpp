#include "Audio/RelayRing.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kr {

uint32_t RelayRing::capacityFor(double ringMs, double sampleRate) {
    const double frames = std::trunc(ringMs * sampleRate / 1000);
    if (!(frames > kMinCapacityFrames)) return kMinCapacityFrames;
    return std::bit_ceil(static_cast<uint32_t>(std::min(frames, double{1u << 31})));
}

RelayRing::RelayRing(uint32_t capacityFrames)
    : capacityFrames_(capacityFrames), mask_(capacityFrames - 1),
      samples_(std::make_unique<std::atomic<float>[]>(2 * size_t{capacityFrames})) {
}

void RelayRing::write(const float* left, const float* right, uint32_t frames) {
    if (frames == 0) return;
    const uint32_t h = head_.load(std::memory_order_relaxed);
    makeRoom(h, frames);
    // Of an oversized buffer only the last capacityFrames frames are kept;
    // makeRoom has counted the others.
    const uint32_t skip = frames > capacityFrames_ ? frames - capacityFrames_ : 0;
    for (uint32_t k = skip; k < frames; ++k) {
        const uint32_t index = (h + k) & mask_;
        samples_[2 * index].store(left[k], std::memory_order_relaxed);
        samples_[2 * index + 1].store(right[k], std::memory_order_relaxed);
    }
    head_.store(h + frames, std::memory_order_release);
}

void RelayRing::makeRoom(uint32_t head, uint32_t frames) {
    uint32_t t = tail_.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t free = capacityFrames_ - (head - t);
        if (frames <= free) return;
        const uint32_t drop = frames - free;
        // A failed swap means the drain consumed meanwhile: t holds its new tail.
        if (tail_.compare_exchange_weak(t, t + drop, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
            droppedFrames_.fetch_add(drop, std::memory_order_relaxed);
            return;
        }
    }
}

bool RelayRing::drainChunk(std::span<float> stage, uint32_t chunkFrames) {
    uint32_t t = tail_.load(std::memory_order_acquire);
    const uint32_t unread = head_.load(std::memory_order_acquire) - t;
    // More than the ring holds: an oversized write has moved the tail past
    // the head it has not yet published.
    if (unread < chunkFrames || unread > capacityFrames_ || stage.size() < 2 * size_t{chunkFrames})
        return false;
    for (uint32_t k = 0; k < chunkFrames; ++k) {
        const uint32_t index = (t + k) & mask_;
        stage[2 * k] = samples_[2 * index].load(std::memory_order_relaxed);
        stage[2 * k + 1] = samples_[2 * index + 1].load(std::memory_order_relaxed);
    }
    return tail_.compare_exchange_strong(t, t + chunkFrames, std::memory_order_acq_rel,
                                         std::memory_order_relaxed);
}

} // namespace kr
