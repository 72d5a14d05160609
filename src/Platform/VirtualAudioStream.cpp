/*
 * Runs an audio client in cycles, paced either by a thread of its own on the steady clock or by a
 * manual clock it attaches to. Each cycle works on one set of planes: the optional input fills
 * them, the client processes them, and the optional recorder writes what the client left there.
 * clockMutex_ guards running_, which start() and stop() switch and the clock thread watches.
 */
#include "Platform/VirtualAudioStream.h"

#include "Platform/HostClock.h"
#include "Platform/VirtualManualClock.h"
#include "Platform/WavFileRecorder.h"

#include <algorithm>
#include <chrono>

namespace kr {

VirtualAudioStream::Setup VirtualAudioStream::internalClock(const AudioStreamRequest& request,
                                                            uint32_t cycleFrames,
                                                            VirtualManualClock* manualClock) {
    return {.device = request.device,
            .planes = request.format.channels,
            .sampleRate = request.format.sampleRate,
            .cycleFrames = cycleFrames,
            .deviceAlive = std::make_shared<const std::atomic<bool>>(true),
            .input = std::nullopt,
            .client = request.client,
            .manualClock = manualClock,
            .claim = nullptr,
            .recorder = nullptr,
            .recorderClaim = nullptr};
}

// The capacity is at least 1, so that runCycle() always advances. planes_ points into storage_,
// which must therefore keep its size.
VirtualAudioStream::VirtualAudioStream(Setup setup)
    : setup_(std::move(setup)),
      capacity_(std::clamp<uint32_t>(setup_.cycleFrames, 1, kPlaneCapacity)),
      storage_(size_t{setup_.planes} * capacity_, 0.0f) {
    for (uint32_t c = 0; c < setup_.planes; ++c)
        planes_.push_back(storage_.data() + c * capacity_);
}

VirtualAudioStream::~VirtualAudioStream() {
    stop();
}

AudioStatus VirtualAudioStream::start() {
    std::lock_guard lock(clockMutex_);
    if (running_) return kAudioNoError;
    running_ = true;
    if (setup_.manualClock)
        setup_.manualClock->attach(this);
    else
        clock_ = std::thread([this] { clockLoop(); });
    return kAudioNoError;
}

// Joins outside the lock, because the clock thread needs clockMutex_ to see the flag and leave. A
// call from the clock thread itself would have it join itself, so the client must not stop the
// stream from process().
AudioStatus VirtualAudioStream::stop() {
    {
        std::lock_guard lock(clockMutex_);
        if (!running_) return kAudioNoError;
        running_ = false;
    }
    clockWake_.notify_all();
    if (setup_.manualClock) setup_.manualClock->detach(this);
    if (clock_.joinable()) clock_.join();
    return kAudioNoError;
}

void VirtualAudioStream::runCycle(uint32_t frames) {
    if (!setup_.deviceAlive->load(std::memory_order_acquire)) return;
    // Requests larger than the planes are split: with a capacity of 256, 1000 frames run as 256,
    // 256, 256 and 232.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t chunk = std::min(capacity_, frames - done);
        if (setup_.input) setup_.input->generate(planes_, chunk);
        setup_.client->process(planes_, chunk, hostTimeNanos());
        if (setup_.recorder) setup_.recorder->write(planes_, chunk);
        done += chunk;
    }
}

void VirtualAudioStream::clockLoop() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(setup_.cycleFrames / setup_.sampleRate));
    auto next = Clock::now();
    std::unique_lock lock(clockMutex_);
    while (running_) {
        // Counted from the previous deadline rather than from now, so the time a cycle takes does
        // not add up as drift.
        next += period;
        // After a stall, catch up at most four cycles rather than all of them.
        next = std::max(next, Clock::now() - 4 * period);
        // True only when stopped; a timeout returns false and means that the cycle is due.
        if (clockWake_.wait_until(lock, next, [this] { return !running_; })) break;
        lock.unlock();
        runCycle(setup_.cycleFrames);
        lock.lock();
    }
}

} // namespace kr
