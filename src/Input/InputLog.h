#pragma once

#include <string_view>

namespace kr {

// Prints one diagnostic line of the input side and flushes it: standard output
// may be a pipe, and a line must not wait for the buffer to fill.
void printInputLine(std::string_view line);

} // namespace kr
