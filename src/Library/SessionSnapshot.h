#pragma once

#include "Platform/Text/UUID.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace kr {

// One saved session of the snapshot library, as its index lists it. The
// session files live in a folder named by the id's upper-case text.
struct SessionSnapshot {
    static constexpr int64_t kWaveformBins = 96;

    UUID id;
    std::string name;
    double createdAt = 0; // seconds since 1 January 2001, 00:00:00 UTC
    double duration = 0;  // seconds of recorded material
    // Peaks of the preview mix times the play volume, first bin first; a loud
    // mix goes above 1.
    std::vector<float> waveform;

    bool operator==(const SessionSnapshot&) const = default;
};

// Keys "id", "name", "createdAt", "duration", "waveform", all required.
void to_json(nlohmann::json& j, const SessionSnapshot& snapshot);
void from_json(const nlohmann::json& j, SessionSnapshot& snapshot);

} // namespace kr
