#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace kr {

// The wait between taking a plug-in's blocks out of a slot and releasing them:
// until the render has completed two more passes, so that no pass can still be
// inside the old blocks, or, when the render is not running, 200 sleeps of
// 500 µs (about 100 ms). Main thread.
class RenderPassGrace {
public:
    using Sleep = std::function<void(std::chrono::microseconds)>;

    static constexpr int kMaxSleeps = 200;
    static constexpr std::chrono::microseconds kSleepTime{500};
    static constexpr uint64_t kPasses = 2;

    // Sleeps with the system clock unless given another sleep (tests).
    explicit RenderPassGrace(Sleep sleep = {});

    // The render increments `renderPass` with release order after each pass.
    void wait(const std::atomic<uint64_t>& renderPass) const;

private:
    Sleep sleep_;
};

} // namespace kr
