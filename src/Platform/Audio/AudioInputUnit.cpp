/*
 * Hands captured audio to the input callback by pull. processSlice() notes where the current slice
 * lies in the stream's planes and calls the callback, which calls render() to copy the frames out.
 * The slice is forgotten when the callback returns, so render() refuses calls at other times.
 */
#include "Platform/Audio/AudioInputUnit.h"

#include <algorithm>

namespace kr {

AudioInputUnit::AudioInputUnit(AudioHardware& hardware) : AudioIOUnit(hardware, AudioScope::input) {
}

AudioInputUnit::~AudioInputUnit() {
    // Must happen here: once this destructor ends, processSlice() no longer has an implementation
    // for the I/O thread to call.
    dispose();
}

AudioStatus AudioInputUnit::setInputCallback(AudioInputCallback callback, void* context) {
    return configure([&] {
        callback_ = callback;
        context_ = context;
    });
}

void AudioInputUnit::prepare(const AudioStreamFormat&, uint32_t) {
}

void AudioInputUnit::processSlice(std::span<float* const> planes, uint32_t offset, uint32_t frames,
                                  const AudioTimeStamp& time) {
    if (!callback_) return;
    slicePlanes_ = planes;
    sliceOffset_ = offset;
    sliceFrames_ = frames;
    AudioRenderFlags flags = 0;
    callback_(context_, flags, time, frames);
    slicePlanes_ = {};
    sliceFrames_ = 0;
}

AudioStatus AudioInputUnit::render(AudioRenderFlags&, const AudioTimeStamp&, uint32_t frames,
                                   AudioBufferList buffers) {
    if (slicePlanes_.empty()) return kAudioInvalidState;
    if (frames > sliceFrames_) return kAudioTooManyFrames;
    if (buffers.size() < slicePlanes_.size()) return kAudioInvalidParameter;
    // Every buffer is checked before the first copy, so a refused call leaves them all untouched.
    // 512 frames need 2048 bytes per buffer.
    for (size_t c = 0; c < slicePlanes_.size(); ++c) {
        const AudioBuffer& buffer = buffers[c];
        if (!buffer.data || buffer.byteSize < frames * sizeof(float)) return kAudioInvalidParameter;
    }
    for (size_t c = 0; c < slicePlanes_.size(); ++c)
        std::copy_n(slicePlanes_[c] + sliceOffset_, frames, buffers[c].data);
    return kAudioNoError;
}

} // namespace kr
