#pragma once

#include "Platform/Audio/AudioTypes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// What a virtual input device delivers on every channel.
struct VirtualInputSignal {
    enum class Kind { silence, tone, wavFile };

    Kind kind = Kind::silence;
    double frequency = 440; // tone
    float amplitude = 0.5f; // tone
    std::filesystem::path
        file; // WAV, looped sample by sample; channel c plays file channel c mod n

    static VirtualInputSignal silence() { return {}; }
    static VirtualInputSignal tone(double frequency, float amplitude) {
        return {Kind::tone, frequency, amplitude, {}};
    }
    static VirtualInputSignal wav(std::filesystem::path file) {
        return {Kind::wavFile, 0, 0, std::move(file)};
    }
};

// The description of a virtual device. An absent optional makes that
// property's read fail, as a misbehaving driver's would.
struct VirtualAudioDevice {
    std::optional<std::string> name;
    std::optional<std::string> uid;
    std::vector<uint32_t> inputStreams;  // channels per input stream buffer
    std::vector<uint32_t> outputStreams; // channels per output stream buffer
    std::optional<std::vector<AudioValueRange>> sampleRateRanges =
        std::vector<AudioValueRange>{{44100, 44100}, {48000, 48000}};
    std::optional<double> nominalSampleRate = 48000;
    uint32_t bufferFrameSize = 256;
    std::optional<AudioValueRange> bufferFrameSizeRange = AudioValueRange{15, 4096};
    // Name of input element i + 1; a missing or empty entry fails the read.
    std::vector<std::string> inputChannelNames;
    VirtualInputSignal input;
    // When set, what the device's output stream plays is written to this WAV file.
    std::filesystem::path outputFile;
    // Like bare ALSA hardware: while one stream of a direction is open, a
    // second one is refused with kAudioDeviceBusy.
    bool exclusive = false;
};

} // namespace kr
