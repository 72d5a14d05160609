#pragma once

#include "Platform/Input/KeyEventInfo.h"
#include "Platform/Input/ShiftedGlyphBaseKeys.h"

#include <optional>
#include <set>
#include <string>

namespace kr {

// The name of the event's key in chords: a fixed name for the numbered keys
// ("return", "tab", "f1", "left", …), "space", else the key's own characters
// with no modifier applied, lower-cased, so shift+1 is named 1. Dead keys and
// keys without characters have no name.
std::optional<std::string> keyString(const KeyEventInfo& event);

// "cmd", "ctrl", "opt" and "shift" for the flags that are set; nothing else.
std::set<std::string> activeModifiers(uint64_t modifierFlags);

} // namespace kr
