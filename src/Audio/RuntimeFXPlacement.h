#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace kr {

// Where a runtime effect chain sits: on the live input or on the output mix.
enum class RuntimeFXPlacement : uint8_t {
    inputRouting, // "input"
    trackOutput,  // "output"
};

inline constexpr std::array<RuntimeFXPlacement, 2> kAllRuntimeFXPlacements = {
    RuntimeFXPlacement::inputRouting, RuntimeFXPlacement::trackOutput};

std::string_view rawValue(RuntimeFXPlacement placement);
std::optional<RuntimeFXPlacement> runtimeFXPlacementFromRaw(std::string_view raw);

void to_json(nlohmann::json& j, RuntimeFXPlacement placement);
void from_json(const nlohmann::json& j, RuntimeFXPlacement& placement);

} // namespace kr
