#include "Platform/Audio/VirtualDeviceClock.h"

#include "Platform/Audio/VirtualAudioStream.h"

#include <algorithm>
#include <chrono>

namespace kr {

VirtualDeviceClock::VirtualDeviceClock(double sampleRate, uint32_t cycleFrames)
    : sampleRate_(sampleRate), cycleFrames_(cycleFrames), thread_([this] { loop(); }) {
}

VirtualDeviceClock::~VirtualDeviceClock() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void VirtualDeviceClock::attach(VirtualAudioStream* stream, bool input) {
    {
        std::lock_guard lock(mutex_);
        streams_.insert(input ? streams_.begin() : streams_.end(), stream);
    }
    wake_.notify_all();
}

void VirtualDeviceClock::detach(VirtualAudioStream* stream) {
    // Cycles run under the lock: once it is taken, none runs the stream.
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
}

void VirtualDeviceClock::loop() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        wake_.wait(lock, [this] { return quit_ || !streams_.empty(); });
        if (!quit_) tick(lock);
    }
}

void VirtualDeviceClock::tick(std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const double period = cycleFrames_ / sampleRate_;
    const auto due = [&](uint64_t cycle) {
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(period * static_cast<double>(cycle)));
    };
    const auto idle = [this] { return quit_ || streams_.empty(); };
    uint64_t cycle = 1; // the cycle that ends next
    while (!idle()) {
        // After a stall, catch up at most four cycles rather than all of them.
        // Those left out never run, so they take no time on the sample clock.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        cycle = std::max(cycle, static_cast<uint64_t>(std::max(elapsed / period - 4, 0.0)));
        if (wake_.wait_until(lock, due(cycle), idle)) return;
        for (VirtualAudioStream* stream : streams_)
            stream->runCycle(cycleFrames_);
        ++cycle;
    }
}

} // namespace kr
