#pragma once

#include <cstdint>

namespace kr {

// When a buffer of audio plays: its position in the output's sample timeline
// and the host time (hostTimeNanos) of its start.
struct AudioTimeStamp {
    double sampleTime = 0;
    uint64_t hostTime = 0;
    bool operator==(const AudioTimeStamp&) const = default;
};

} // namespace kr
