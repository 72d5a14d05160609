#pragma once

#include <string>

namespace kr {

// Prints the line, unless this process printed the same line before: a write
// that fails again and again for one cause says so once. Thread-safe.
void printOnce(const std::string& line);

} // namespace kr
