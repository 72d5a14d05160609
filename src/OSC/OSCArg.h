#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kr {

// One argument of an OSC message to be sent. Flags go out as ints 0 and 1.
using OSCArg = std::variant<std::int64_t, float, std::string>;

} // namespace kr
