#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// The settings the audio engine is built with and opens its inputs by, taken
// from the configuration file (KorvalinConfig::audioEngineConfig()).
struct AudioEngineConfig {
    std::optional<std::string> inputDeviceUID;
    std::optional<std::vector<std::string>> inputDeviceUIDs;
    double sampleRate = 0; // 0: the output device's own rate
    uint32_t bufferSize = 128;
    double tapeLengthSeconds = 120;

    bool operator==(const AudioEngineConfig&) const = default;
};

} // namespace kr
