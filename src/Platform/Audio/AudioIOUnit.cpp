/*
 * Carries a device stream through its life cycle and feeds its cycles to a derived unit. Control
 * calls serialise on control_ and move state_; initialize() has the derived unit prepare its
 * buffers, then opens a stream with this object as its client. The stream's I/O thread enters
 * through process(), which never takes control_: it passes the gate and cuts the cycle into slices
 * for processSlice(). Loss reports travel separately, through lossLink_ to streamLost() and on to
 * the owner's handler.
 */
#include "Platform/Audio/AudioIOUnit.h"

#include <algorithm>
#include <cmath>

namespace kr {

AudioIOUnit::AudioIOUnit(AudioHardware& hardware, AudioScope scope)
    : hardware_(hardware), scope_(scope), lossLink_(std::make_shared<LossLink>()) {
    lossLink_->unit = this;
}

AudioIOUnit::~AudioIOUnit() = default;

AudioStatus AudioIOUnit::setDevice(AudioDeviceID device) {
    return configure([&] { device_ = device; });
}

AudioStatus AudioIOUnit::setStreamFormat(AudioStreamFormat format) {
    // The rate must be finite and above zero because process() divides by it; the finite test also
    // turns away NaN and infinity.
    const bool usable = std::isfinite(format.sampleRate) && format.sampleRate > 0 &&
                        format.channels >= 1 && format.channels <= kMaxAudioChannels;
    if (!usable) return kAudioFormatNotSupported;
    return configure([&] { format_ = format; });
}

AudioStatus AudioIOUnit::setMaximumFramesPerSlice(uint32_t frames) {
    if (frames == 0 || frames > kMaximumFramesPerSliceLimit) return kAudioInvalidParameter;
    return configure([&] { maxFrames_ = frames; });
}

AudioStatus AudioIOUnit::setConnectsPorts(bool connect) {
    return configure([&] { connectPorts_ = connect; });
}

AudioStatus AudioIOUnit::setInternalClockWhenBusy(bool fallBack) {
    return configure([&] { internalClockWhenBusy_ = fallBack; });
}

AudioStatus AudioIOUnit::setLossHandler(LossHandler handler) {
    return configure([&] { lossHandler_ = std::move(handler); });
}

AudioStatus AudioIOUnit::initialize() {
    std::lock_guard lock(control_);
    if (state_ != State::uninitialized) return kAudioInvalidState;
    // The channel count starts at 0 and setStreamFormat() accepts none below 1, so this catches a
    // unit whose format was never set.
    if (format_.channels == 0) return kAudioFormatNotSupported;
    prepare(format_, maxFrames_);
    // Counted before opening, so a failed attempt uses up a number too and no two streams share
    // one.
    const uint64_t streamNumber = ++streamCount_;
    // The weak pointer lets a report outlive the unit: it then finds no link, or a null unit after
    // dispose(), and does nothing.
    auto lost = [link = std::weak_ptr(lossLink_), streamNumber](AudioStatus status) {
        LossHandler handler;
        if (auto held = link.lock()) {
            std::lock_guard lock(held->mutex);
            if (held->unit) handler = held->unit->streamLost(streamNumber);
        }
        // Outside the link, so that the owner may dispose of the unit.
        if (handler) handler(status);
    };
    const AudioStreamRequest request{scope_, device_,       format_,
                                     this,   connectPorts_, std::move(lost)};
    auto stream = hardware_.openStream(request);
    // Only a busy device leads to the internal clock; any other error is returned below.
    onInternalClock_ = !stream && stream.error() == kAudioDeviceBusy && internalClockWhenBusy_;
    if (onInternalClock_) {
        // Capped at maxFrames_ so that a clock cycle fits one slice: a device buffer of 8192 with
        // a maximum of 4096 gives cycles of 4096.
        const uint32_t frames = hardware_.bufferFrameSize(device_).value_or(maxFrames_);
        stream = hardware_.openInternalClockStream(request, std::min(frames, maxFrames_));
    }
    if (!stream) return stream.error();
    stream_ = std::move(*stream);
    state_ = State::initialized;
    return kAudioNoError;
}

AudioStatus AudioIOUnit::start() {
    std::lock_guard lock(control_);
    if (state_ == State::running) return kAudioNoError;
    if (state_ != State::initialized) return kAudioInvalidState;
    // Reset while the gate is still closed, since the I/O thread advances this value without a
    // lock. The gate opens before the stream starts, so that the first cycles are not skipped.
    sampleTime_ = 0;
    gate_.open();
    if (AudioStatus status = stream_->start()) {
        gate_.close();
        return status;
    }
    state_ = State::running;
    return kAudioNoError;
}

AudioStatus AudioIOUnit::stop() {
    std::lock_guard lock(control_);
    return stopLocked();
}

AudioStatus AudioIOUnit::stopLocked() {
    if (state_ != State::running)
        return state_ == State::disposed ? kAudioInvalidState : kAudioNoError;
    // The gate alone guarantees that no callback runs after this returns,
    // whatever the backend's own stop does.
    gate_.close();
    // Set before the backend's stop, so the unit counts as stopped even when that call returns an
    // error.
    state_ = State::initialized;
    return stream_->stop();
}

AudioStatus AudioIOUnit::uninitialize() {
    std::lock_guard lock(control_);
    if (state_ == State::disposed) return kAudioInvalidState;
    uninitializeLocked();
    return kAudioNoError;
}

void AudioIOUnit::uninitializeLocked() {
    // The gate has to close before the stream is destroyed. When the unit is not running this does
    // nothing, so uninitialising twice or disposing twice is harmless.
    stopLocked();
    stream_.reset();
    if (state_ != State::disposed) state_ = State::uninitialized;
}

void AudioIOUnit::dispose() {
    {
        // Never under control_: a loss report takes the link, then control_.
        std::lock_guard link(lossLink_->mutex);
        // Clearing the pointer waits for a report already inside the link; later reports find no
        // unit.
        lossLink_->unit = nullptr;
    }
    std::lock_guard lock(control_);
    uninitializeLocked();
    state_ = State::disposed;
}

AudioDeviceID AudioIOUnit::device() const {
    std::lock_guard lock(control_);
    return device_;
}

AudioStreamFormat AudioIOUnit::streamFormat() const {
    std::lock_guard lock(control_);
    return format_;
}

uint32_t AudioIOUnit::maximumFramesPerSlice() const {
    std::lock_guard lock(control_);
    return maxFrames_;
}

bool AudioIOUnit::runsOnInternalClock() const {
    std::lock_guard lock(control_);
    return onInternalClock_;
}

bool AudioIOUnit::isRunning() const {
    std::lock_guard lock(control_);
    return state_ == State::running;
}

AudioIOUnit::LossHandler AudioIOUnit::streamLost(uint64_t stream) {
    std::lock_guard lock(control_);
    // A report of a stream since replaced is stale.
    if (stream != streamCount_ || !stream_) return {};
    if (state_ == State::running) {
        gate_.close();
        state_ = State::initialized;
    }
    // Returned as a copy, and also when the unit was initialised but not running, so the owner
    // still hears of the loss.
    return lossHandler_;
}

void AudioIOUnit::process(std::span<float* const> planes, uint32_t frames, uint64_t hostTime) {
    CallbackGate::Pass pass(gate_);
    if (!pass) {
        skipCycle(planes, frames);
        return;
    }
    // maxFrames_ and format_ do not change while the stream exists.
    for (uint32_t offset = 0; offset < frames;) {
        const uint32_t slice = std::min(maxFrames_, frames - offset);
        const auto sliceHostTime =
            hostTime + static_cast<uint64_t>(offset * 1e9 / format_.sampleRate);
        processSlice(planes, offset, slice,
                     AudioTimeStamp{.sampleTime = sampleTime_, .hostTime = sliceHostTime});
        sampleTime_ += slice;
        offset += slice;
    }
}

} // namespace kr
