#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kr {

// The mix of one input channel.
struct InputStrip {
    float gain = 1.0f; // linear, 0...2
    float pan = 0.0f;  // −1 left ... +1 right
    bool mute = false;
    bool solo = false;

    bool operator==(const InputStrip&) const = default;
};

// "gain", "pan", "mute", "solo": all required.
void to_json(nlohmann::json& j, const InputStrip& strip);
void from_json(const nlohmann::json& j, InputStrip& strip);

} // namespace kr
