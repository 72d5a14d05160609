#pragma once

#include <string_view>

namespace kr {

// The diagnostics page served at "/": one UTF-8 HTML document with its style
// and script inline. It draws every "state" event of "/stream" and fetches
// nothing else.
std::string_view diagPage();

} // namespace kr
