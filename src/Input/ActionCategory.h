#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace kr {

// The groups of the input-mapping window; the raw value is also the display name.
enum class ActionCategory : uint8_t {
    transport, // "Transport"
    recording, // "Recording"
    loop,      // "Loop"
    mixer,     // "Mixer"
    taperef,   // "TapeRef"
    track,     // "Track"
    fx,        // "FX"
    kerfin,    // "Kerfin"
    windows,   // "Windows"
    app,       // "App"
};

inline constexpr std::array<ActionCategory, 10> kAllActionCategories = {
    ActionCategory::transport, ActionCategory::recording, ActionCategory::loop,
    ActionCategory::mixer,     ActionCategory::taperef,   ActionCategory::track,
    ActionCategory::fx,        ActionCategory::kerfin,    ActionCategory::windows,
    ActionCategory::app};

std::string_view rawValue(ActionCategory category);
// Case-sensitive: "transport" is none.
std::optional<ActionCategory> actionCategoryFromRaw(std::string_view raw);

void to_json(nlohmann::json& j, ActionCategory category);
void from_json(const nlohmann::json& j, ActionCategory& category);

} // namespace kr
