#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kr {

// One argument of a received OSC message: int (from "i", sign-extended),
// float ("f"), string ("s" or "S"), bool ("T" or "F").
using OSCValue = std::variant<std::int64_t, float, std::string, bool>;

} // namespace kr
