#pragma once

#include "State/UIMode.h"

#include <optional>
#include <string>

namespace kr {

// User-interface preference keys of the user defaults.
namespace UIPrefKey {

inline constexpr const char* kUIMode = "uiMode";

// The look chosen now, read from the standard defaults at every call: legacy
// only when "uiMode" is exactly "legacy", else (absent, or any other text) korvalin.
UIMode currentMode();
// The same rule for a stored text that may be absent.
UIMode resolveMode(const std::optional<std::string>& stored);

} // namespace UIPrefKey

} // namespace kr
