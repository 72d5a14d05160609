#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kr {

// One parameter set of a runtime effect slot: the effect's two controls and the
// wet share, each nominally 0...1.
struct FXSlotParams {
    float param1 = 0;
    float param2 = 0;
    float mix = 0;

    bool operator==(const FXSlotParams&) const = default;
};

// "param1", "param2", "mix": all required.
void to_json(nlohmann::json& j, const FXSlotParams& params);
void from_json(const nlohmann::json& j, FXSlotParams& params);

} // namespace kr
