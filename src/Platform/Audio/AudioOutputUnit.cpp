/*
 * Lets the render callback fill buffers owned by the unit, then copies them to the stream's
 * planes, with silence wherever no usable samples exist. prepare() allocates the storage before
 * the stream opens, so processSlice() needs no allocation on the I/O thread.
 */
#include "Platform/Audio/AudioOutputUnit.h"

#include <algorithm>

namespace kr {

AudioOutputUnit::AudioOutputUnit(AudioHardware& hardware)
    : AudioIOUnit(hardware, AudioScope::output) {
}

AudioOutputUnit::~AudioOutputUnit() {
    dispose();
}

AudioStatus AudioOutputUnit::setRenderCallback(AudioRenderCallback callback, void* context) {
    return configure([&] {
        callback_ = callback;
        context_ = context;
    });
}

void AudioOutputUnit::prepare(const AudioStreamFormat& format, uint32_t maxFrames) {
    capacity_ = maxFrames;
    // One block holds all channels, each with room for the largest slice: with a capacity of 4096,
    // channel 1 begins at sample 4096.
    storage_.assign(size_t{format.channels} * maxFrames, 0.0f);
    buffers_.assign(format.channels, AudioBuffer{});
}

void AudioOutputUnit::processSlice(std::span<float* const> planes, uint32_t offset, uint32_t frames,
                                   const AudioTimeStamp& time) {
    // Rebuilt for each slice, because the callback may have changed the pointers or sizes in the
    // previous one.
    for (size_t c = 0; c < buffers_.size(); ++c)
        buffers_[c] =
            AudioBuffer{1, frames * uint32_t{sizeof(float)}, storage_.data() + c * capacity_};

    AudioRenderFlags flags = 0;
    const bool rendered = callback_ && callback_(context_, flags, time, frames,
                                                 AudioBufferList(buffers_)) == kAudioNoError;
    // A failed render plays silence. The callback may have pointed a buffer
    // at memory of its own, so read through the buffers.
    for (size_t c = 0; c < planes.size(); ++c) {
        float* out = planes[c] + offset;
        const AudioBuffer* in = c < buffers_.size() ? &buffers_[c] : nullptr;
        const bool usable = rendered && in && in->data && in->byteSize >= frames * sizeof(float);
        if (usable)
            std::copy_n(in->data, frames, out);
        else
            std::fill_n(out, frames, 0.0f);
    }
}

// The planes are filled even while the gate is closed, so that the device does not play stale
// samples.
void AudioOutputUnit::skipCycle(std::span<float* const> planes, uint32_t frames) {
    for (float* plane : planes)
        std::fill_n(plane, frames, 0.0f);
}

} // namespace kr
