#pragma once

#include <cstdint>
#include <string>

namespace kr {

// The format of one plug-in bus: 32-bit float samples, one buffer per channel.
struct StreamFormat {
    double sampleRate = 0;
    uint32_t channelCount = 0;
    bool operator==(const StreamFormat&) const = default;

    // For printed lines, for example "2 ch, 48000 Hz, Float32, deinterleaved".
    std::string description() const;
};

} // namespace kr
