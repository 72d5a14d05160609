/*
 * Runs a client's audio callback in cycles that a clock drives. start() attaches the stream to the
 * manual clock if there is one, else to the device clock, and that clock then calls runCycle().
 * One set of planes passes from the input signal through the client to the recorder, so each works
 * on what the one before left.
 */
#include "Platform/Audio/VirtualAudioStream.h"

#include "Platform/Audio/VirtualDeviceClock.h"
#include "Platform/Audio/VirtualManualClock.h"
#include "Platform/Files/WavFileRecorder.h"
#include "Platform/Time/HostClock.h"

#include <algorithm>
#include <cmath>

namespace kr {

// This stream has no input and no recorder, and its alive flag is a constant of its own, so its
// cycles always reach the client. A clock thread is made only without a manual clock.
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
            .clock = manualClock ? nullptr
                                 : std::make_shared<VirtualDeviceClock>(request.format.sampleRate,
                                                                        cycleFrames),
            .claim = nullptr,
            .recorder = nullptr,
            .recorderClaim = nullptr};
}

// Plane c starts at c * capacity_ in one block that is never resized, so the pointers stay valid.
// A capacity of at least 1 keeps the loop in runCycle() advancing even if cycleFrames is 0.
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
    std::lock_guard lock(runningMutex_);
    if (running_) return kAudioNoError;
    running_ = true;
    // Both must be set before attaching, because a cycle may run on another thread as soon as the
    // clock knows the stream.
    startHostTime_ = hostTimeNanos();
    framesDone_ = 0;
    if (setup_.manualClock)
        setup_.manualClock->attach(this);
    else
        setup_.clock->attach(this, setup_.input.has_value());
    return kAudioNoError;
}

// Detaching waits for the clock's lock, which is held while cycles run, so no cycle uses the
// stream afterwards. For the same reason the client must not call this from its own process().
AudioStatus VirtualAudioStream::stop() {
    std::lock_guard lock(runningMutex_);
    if (!running_) return kAudioNoError;
    running_ = false;
    if (setup_.manualClock)
        setup_.manualClock->detach(this);
    else
        setup_.clock->detach(this);
    return kAudioNoError;
}

// A block's time is its first frame's on the stream's sample clock, as a
// device stamps it, not the moment the thread running it woke.
uint64_t VirtualAudioStream::sampleTime(uint64_t frames) const {
    const double rate = setup_.sampleRate > 0 ? setup_.sampleRate : 1;
    // Computed from the total frame count, so rounding does not add up over blocks: 480 frames at
    // 48000 Hz give start plus 10,000,000 ns.
    return startHostTime_ + static_cast<uint64_t>(std::llround(frames * 1e9 / rate));
}

void VirtualAudioStream::runCycle(uint32_t frames) {
    // An unplugged device no longer calls the client, but its frames still count, so the sample
    // clock keeps moving.
    if (!setup_.deviceAlive->load(std::memory_order_acquire)) {
        framesDone_ += frames;
        return;
    }
    // A cycle longer than the planes is split, and each part gets the time of its own first frame:
    // with a capacity of 512, 1200 frames run as 512, 512 and 176.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t chunk = std::min(capacity_, frames - done);
        if (setup_.input) setup_.input->generate(planes_, chunk);
        setup_.client->process(planes_, chunk, sampleTime(framesDone_));
        if (setup_.recorder) setup_.recorder->write(planes_, chunk);
        framesDone_ += chunk;
        done += chunk;
    }
}

} // namespace kr
