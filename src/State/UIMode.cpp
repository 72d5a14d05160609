/*
 * Converts a look to its stored text and back; reading compares against rawValue, so each spelling
 * exists once.
 */
#include "State/UIMode.h"

namespace kr {

std::string_view rawValue(UIMode mode) {
    return mode == UIMode::legacy ? "legacy" : "korvalin";
}

std::optional<UIMode> uiModeFromRaw(std::string_view raw) {
    for (UIMode mode : kAllUIModes)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

} // namespace kr
