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

// The mix's ranges for values that come from outside (stored records, edits):
// held within range, and NaN or an infinity gives the default.
float legalGain(double gain); // 0...2, else 1
float legalPan(double pan);   // −1...+1, else 0; a pair's balance too

// "gain", "pan", "mute", "solo": all required; gain and pan are read legal.
void to_json(nlohmann::json& j, const InputStrip& strip);
void from_json(const nlohmann::json& j, InputStrip& strip);

} // namespace kr
