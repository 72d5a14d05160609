#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace kr {

// One audio device as the looper sees it; configurations store devices by uid.
struct AudioDeviceInfo {
    struct BufferSizeRange {
        uint32_t min = 256;
        uint32_t max = 1024;
        bool operator==(const BufferSizeRange&) const = default;
    };

    uint32_t id = 0;
    std::string uid;
    std::string name;
    bool hasInput = false;
    bool hasOutput = false;
    std::vector<double> sampleRates;
    BufferSizeRange bufferSizeRange;

    bool operator==(const AudioDeviceInfo&) const = default;

    // "  Studio [IN] (uid: S1, rates: 44100, 48000, buf: 15-4096)"
    std::string description() const;
};

// Every key is required when decoding; the buffer range is stored flat as
// "bufferMin" and "bufferMax".
void to_json(nlohmann::json& j, const AudioDeviceInfo& device);
void from_json(const nlohmann::json& j, AudioDeviceInfo& device);

} // namespace kr
