/*
 * Runs a watch thread that detects when a client's cycle count stops rising. The thread sleeps
 * until armed, then reads the count every kLook and reports once it has stood still for
 * kJackCallBound. Arming, disarming and ending change flags under one mutex, which the thread
 * rereads after every wake.
 */
#include "Platform/Audio/JackCycleWatch.h"

#include "Platform/Audio/JackClients.h"

#include <chrono>

namespace kr {

namespace {

// How often the count is read: a stall is seen at most this late.
constexpr auto kLook = std::chrono::milliseconds(250);

} // namespace

JackCycleWatch::JackCycleWatch(std::function<void()> stalled)
    : stalled_(std::move(stalled)), thread_([this] { run(); }) {
}

JackCycleWatch::~JackCycleWatch() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void JackCycleWatch::arm() {
    {
        std::lock_guard lock(mutex_);
        ++armings_;
        armed_ = true;
    }
    changed_.notify_all();
}

void JackCycleWatch::disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
}

void JackCycleWatch::run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    while (!ending_) {
        if (!armed_) {
            changed_.wait(lock);
            continue;
        }
        // A disarm and a new arm may both happen between two looks; the changed number reveals it,
        // and the time starts afresh.
        const uint64_t arming = armings_;
        uint64_t seen = cycles_.load(std::memory_order_relaxed);
        auto since = Clock::now();
        for (;;) {
            changed_.wait_for(lock, kLook);
            if (ending_ || !armed_ || arming != armings_) break;
            const uint64_t now = cycles_.load(std::memory_order_relaxed);
            if (now != seen) {
                seen = now;
                since = Clock::now();
                continue;
            }
            if (Clock::now() - since < kJackCallBound) continue;
            armed_ = false;
            // Unlocked, because the callback may wait for a thread that is calling disarm(), which
            // needs this mutex.
            lock.unlock();
            stalled_();
            lock.lock();
            break;
        }
    }
}

} // namespace kr
