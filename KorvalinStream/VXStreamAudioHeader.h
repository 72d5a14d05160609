#pragma once

#include <cstdint>

namespace kr {

// The 28 bytes that describe an audio packet, between the frame header and the
// samples.
struct VXStreamAudioHeader {
    static constexpr uint16_t discontinuity = 0x0001;
    static constexpr uint16_t silent = 0x0002; // the packet stands for digital silence

    uint8_t codec = 0;        // a VXStreamCodecID raw value
    uint8_t channels = 0;     // interleaved
    uint16_t flags = 0;       // bits other than the two above are carried as they are
    uint32_t seq = 0;         // packet sequence number
    uint32_t frames = 0;      // audio frames in the packet
    uint64_t sampleIndex = 0; // stream position of the first frame, at the wire rate
    uint64_t timeNs = 0;      // time of the first frame on the sender's stream clock

    bool operator==(const VXStreamAudioHeader&) const = default;

    bool isDiscontinuity() const { return (flags & discontinuity) != 0; }
    bool isSilent() const { return (flags & silent) != 0; }
};

} // namespace kr
