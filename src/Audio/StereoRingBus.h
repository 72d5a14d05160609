#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace kr {

// A short stereo ring between two render threads on different clocks (the
// looper's and the sampler's). A full ring drops its oldest frames; a reader
// that runs ahead gets zeros. Its lock is held for one buffer's copy only.
class StereoRingBus {
public:
    static constexpr int64_t kCapacity = 1024;

    StereoRingBus() = default;
    StereoRingBus(const StereoRingBus&) = delete;
    StereoRingBus& operator=(const StereoRingBus&) = delete;

    // Appends `frames` frames; each frame beyond the room pushes out the oldest.
    void write(const float* fromL, const float* fromR, int64_t frames);
    // Takes up to `frames` of the oldest frames, zero-fills the rest of the
    // `frames` positions and returns how many it took.
    int64_t read(float* intoL, float* intoR, int64_t frames);
    // Forgets every unread frame.
    void clear();

private:
    std::mutex lock_; // guards everything below
    std::array<float, kCapacity> left_{};
    std::array<float, kCapacity> right_{};
    int64_t readIndex_ = 0;
    int64_t writeIndex_ = 0;
    int64_t available_ = 0;
};

} // namespace kr
