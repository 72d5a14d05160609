#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kr {

// Counts a started client's process cycles. A server that runs none for
// kJackCallBound has stopped answering: a stopped process, which libjack never
// reports as it does a dead one. `stalled` then runs once per arming, on the
// watch's own thread.
class JackCycleWatch {
public:
    explicit JackCycleWatch(std::function<void()> stalled);
    // Returns once `stalled` is not running.
    ~JackCycleWatch();
    JackCycleWatch(const JackCycleWatch&) = delete;
    JackCycleWatch& operator=(const JackCycleWatch&) = delete;

    // From the process callback: never blocks or allocates.
    void beat() { cycles_.fetch_add(1, std::memory_order_relaxed); }
    // Once the client is active; the bound counts from here.
    void arm();
    // Before the client deactivates. Never waits for `stalled`, which may be
    // waiting for the caller.
    void disarm();

private:
    void run();

    const std::function<void()> stalled_;
    std::atomic<uint64_t> cycles_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t armings_ = 0; // under mutex_, like the two below
    bool armed_ = false;
    bool ending_ = false;
    std::thread thread_; // last: it starts once the rest is built
};

} // namespace kr
