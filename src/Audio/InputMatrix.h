#pragma once

#include "HalcyxBusC/kr_atomic_floats.h"

#include <array>
#include <cstdint>
#include <span>

namespace kr {

// The gain and meter block of one captured input device. The routing store
// writes target gains on the main thread, the capture's mix on the render
// thread glides towards them and writes a peak per channel back, and the
// routing panel reads the peaks. The targets and peaks are relaxed atomics;
// curL and curR belong to the render thread.
class InputMatrix {
public:
    static constexpr int32_t kChannels = 64;
    // Indices into targets(): left gains, right gains, then peak meters.
    static constexpr int32_t kLeftTargets = 0;
    static constexpr int32_t kRightTargets = kChannels;
    static constexpr int32_t kMeters = 2 * kChannels;
    static constexpr int32_t kCount = 3 * kChannels;

    // Channel 1 plays left and channel 2 right at unity until a routing
    // store publishes. Stops the process when the block cannot be allocated.
    InputMatrix();
    ~InputMatrix();
    InputMatrix(const InputMatrix&) = delete;
    InputMatrix& operator=(const InputMatrix&) = delete;

    // Main thread: stores all 128 targets; channels beyond an array's length
    // get 0, entries beyond 64 are ignored.
    void setTargets(std::span<const float> left, std::span<const float> right);

    kr_atomic_floats* targets() const { return targets_; }
    // The gains the mix applied at the end of the last buffer.
    std::array<float, kChannels> curL{};
    std::array<float, kChannels> curR{};

private:
    kr_atomic_floats* targets_;
};

} // namespace kr
