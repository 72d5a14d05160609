#pragma once

#include "Platform/Audio/AudioIOUnit.h"

namespace kr {

// Captures an input device. Its input callback runs on the device's I/O
// thread once per slice of at most maximumFramesPerSlice() frames and
// fetches the slice with render().
class AudioInputUnit final : public AudioIOUnit {
public:
    explicit AudioInputUnit(AudioHardware& hardware = AudioHardware::system());
    ~AudioInputUnit() override;

    AudioStatus setInputCallback(AudioInputCallback callback, void* context);

    // Copies the first `frames` frames of the current slice into one buffer
    // per format channel. Only from within the input callback.
    AudioStatus render(AudioRenderFlags& flags, const AudioTimeStamp& time, uint32_t frames,
                       AudioBufferList buffers);

private:
    void prepare(const AudioStreamFormat& format, uint32_t maxFrames) override;
    void processSlice(std::span<float* const> planes, uint32_t offset, uint32_t frames,
                      const AudioTimeStamp& time) override;
    void skipCycle(std::span<float* const>, uint32_t) override {}

    AudioInputCallback callback_ = nullptr;
    void* context_ = nullptr;
    // The slice being delivered; I/O thread only.
    std::span<float* const> slicePlanes_;
    uint32_t sliceOffset_ = 0;
    uint32_t sliceFrames_ = 0;
};

} // namespace kr
