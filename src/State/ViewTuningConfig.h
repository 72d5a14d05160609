#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace kr {

// How the views draw (block sizes, meter width, mixer grid, waveform mode and
// floor), as stored under "viewTuning" in config.json. Stored values are not
// clamped; the view-tuning state clamps them when it applies them.
struct ViewTuningConfig {
    int64_t kerfinBlockX = 4;
    int64_t kerfinBlockY = 4;
    int64_t kerfinMeterWidth = 4;
    int64_t mixerGrid = 128;
    bool halfWaveform = false;
    double waveformFloorDb = -35.0;

    bool operator==(const ViewTuningConfig&) const = default;
};

// Every key may be absent or null (its default then stands); a key of the
// wrong type fails. All six keys are written.
void to_json(nlohmann::json& j, const ViewTuningConfig& config);
void from_json(const nlohmann::json& j, ViewTuningConfig& config);

} // namespace kr
