#pragma once

#include "OSC/OSCValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// How a received message's arguments are read, whatever their types.
// Stateless; callable from any thread.
namespace OSCArgRules {

// Value rule: the first argument as a number; none for no argument or a string.
std::optional<float> valueOf(const std::vector<OSCValue>& args);

// Integer rule: the value rounded half away from zero, when finite and in range.
std::optional<int64_t> integerOf(const std::vector<OSCValue>& args);

// Toggle rule: runs unless the first argument says off.
bool toggleOn(const std::vector<OSCValue>& args);

// Pressed rule: on without an argument; a NaN is off.
bool pressed(const std::vector<OSCValue>& args);

// min(v, 1), then up to 0: a NaN becomes 1.
float unit(float v);

// The arguments as the input monitor shows them.
std::string pretty(const std::vector<OSCValue>& args);

} // namespace OSCArgRules
} // namespace kr
