#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kr {

// One write-effect stage: on or off, and its two amounts (nominally 0...1):
// `sane`, the predictable intensity, and `mess`, the chaotic component.
struct WriteFXStage {
    bool enabled = false;
    float sane = 0;
    float mess = 0;

    bool operator==(const WriteFXStage&) const = default;
};

// "enabled", "sane", "mess": all required.
void to_json(nlohmann::json& j, const WriteFXStage& stage);
void from_json(const nlohmann::json& j, WriteFXStage& stage);

} // namespace kr
