#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kr {

// The two looks of the user interface, stored under "uiMode" by raw value.
enum class UIMode { legacy, korvalin };

inline constexpr std::array<UIMode, 2> kAllUIModes{UIMode::legacy, UIMode::korvalin};

std::string_view rawValue(UIMode mode);
// Exactly "legacy" or "korvalin" (case-sensitive); nothing for anything else.
std::optional<UIMode> uiModeFromRaw(std::string_view raw);

} // namespace kr
