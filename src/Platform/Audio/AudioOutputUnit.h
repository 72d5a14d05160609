#pragma once

#include "Platform/Audio/AudioIOUnit.h"

#include <vector>

namespace kr {

// Plays what its render callback supplies on an output device. The callback
// runs on the device's I/O thread once per slice of at most
// maximumFramesPerSlice() frames, with one buffer per format channel.
class AudioOutputUnit final : public AudioIOUnit {
public:
    explicit AudioOutputUnit(AudioHardware& hardware = AudioHardware::system());
    ~AudioOutputUnit() override;

    // Without a callback the unit plays silence.
    AudioStatus setRenderCallback(AudioRenderCallback callback, void* context);

private:
    void prepare(const AudioStreamFormat& format, uint32_t maxFrames) override;
    void processSlice(std::span<float* const> planes, uint32_t offset, uint32_t frames,
                      const AudioTimeStamp& time) override;
    void skipCycle(std::span<float* const> planes, uint32_t frames) override;

    AudioRenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    uint32_t capacity_ = 0;
    std::vector<float> storage_;
    std::vector<AudioBuffer> buffers_;
};

} // namespace kr
