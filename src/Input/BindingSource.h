#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace kr {

// The kind of input a binding listens to; the input mapper's tabs list them in this order.
enum class BindingSource : uint8_t {
    keyboard, // "keyboard"
    joystick, // "joystick"
    midi,     // "midi"
    osc,      // "osc"
};

inline constexpr std::array<BindingSource, 4> kAllBindingSources = {
    BindingSource::keyboard, BindingSource::joystick, BindingSource::midi, BindingSource::osc};

std::string_view rawValue(BindingSource source);
std::optional<BindingSource> bindingSourceFromRaw(std::string_view raw);

void to_json(nlohmann::json& j, BindingSource source);
// Only the four raw strings; anything else fails.
void from_json(const nlohmann::json& j, BindingSource& source);

} // namespace kr
