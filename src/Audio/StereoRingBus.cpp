/*
 * Both write() and read() copy frames under one lock, each advancing its own index round the ring.
 * available_ tells a full ring from an empty one, as the two indices are equal in both cases.
 */
#include "Audio/StereoRingBus.h"

#include <algorithm>

namespace kr {

void StereoRingBus::write(const float* fromL, const float* fromR, int64_t frames) {
    if (frames < 1) return;
    std::lock_guard guard(lock_);
    for (int64_t k = 0; k < frames; ++k) {
        if (available_ == kCapacity) {
            // Writing 100 frames to a full ring moves the reader 100 frames on.
            readIndex_ = (readIndex_ + 1) % kCapacity;
            --available_;
        }
        left_[writeIndex_] = fromL[k];
        right_[writeIndex_] = fromR[k];
        writeIndex_ = (writeIndex_ + 1) % kCapacity;
        ++available_;
    }
}

int64_t StereoRingBus::read(float* intoL, float* intoR, int64_t frames) {
    if (frames < 1) return 0;
    int64_t taken;
    {
        std::lock_guard guard(lock_);
        taken = std::min(frames, available_);
        for (int64_t k = 0; k < taken; ++k) {
            intoL[k] = left_[readIndex_];
            intoR[k] = right_[readIndex_];
            readIndex_ = (readIndex_ + 1) % kCapacity;
        }
        available_ -= taken;
    }
    // Only the caller's memory is touched from here, so the lock is already released.
    std::fill(intoL + taken, intoL + frames, 0.0f);
    std::fill(intoR + taken, intoR + frames, 0.0f);
    return taken;
}

void StereoRingBus::clear() {
    std::lock_guard guard(lock_);
    readIndex_ = 0;
    writeIndex_ = 0;
    available_ = 0;
}

} // namespace kr
