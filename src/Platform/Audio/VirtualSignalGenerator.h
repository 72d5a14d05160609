#pragma once

#include "Platform/Audio/VirtualAudioDevice.h"
#include "Platform/Files/WavFileReader.h"

#include <cstdint>
#include <memory>
#include <span>

namespace kr {

// Produces a virtual input device's signal, continuous from one cycle to
// the next. generate() runs on the I/O thread and never allocates.
class VirtualSignalGenerator {
public:
    VirtualSignalGenerator(const VirtualInputSignal& signal, std::shared_ptr<const WavAudio> wav,
                           double sampleRate);

    void generate(std::span<float* const> planes, uint32_t frames);

private:
    VirtualInputSignal::Kind kind_;
    double phase_ = 0;     // tone, in cycles
    double phaseStep_ = 0; // tone, cycles per frame
    float amplitude_ = 0;
    std::shared_ptr<const WavAudio> wav_;
    size_t position_ = 0; // WAV frame
};

} // namespace kr
