#pragma once

#include "Input/InputBinding.h"

#include <vector>

namespace kr {

// The keyboard chords a first start seeds, in order, each with a fresh id:
// 16 "global", 54 "main" and 64 "kerfin".
std::vector<InputBinding> defaultKeyboardBindings();
// pad1 … pad9, all "global".
std::vector<InputBinding> defaultJoystickBindings();

} // namespace kr
