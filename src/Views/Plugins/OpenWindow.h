#pragma once

#include <functional>
#include <string>

namespace kr {

// Opens the window of a scene id, for a value ("au-plugin" with a slot key).
using OpenWindow = std::function<void(const std::string& id, const std::string& value)>;

} // namespace kr
