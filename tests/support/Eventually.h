#pragma once

#include "Platform/Queues/ManualMainQueue.h"

#include <chrono>
#include <functional>
#include <thread>

namespace kr::test {

// Bounds a wait for a condition; only a hang reaches it, however busy the machine.
constexpr auto kHangLimit = std::chrono::seconds(60);

// Waits for an event of another thread; the deadline only keeps a broken
// component from hanging the test.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Paces the checks only.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The same, running the main queue's due work between the checks.
inline bool eventuallyOnMain(ManualMainQueue& queue, const std::function<bool()>& condition) {
    return eventually([&] {
        queue.runDue();
        return condition();
    });
}

} // namespace kr::test
