#pragma once

#include <cstdio>
#include <string>

namespace kr {

// One diagnostic line on standard output, flushed at once so that a reader at
// the other end of a pipe sees it as it happens.
inline void printLine(const std::string& line) {
    std::puts(line.c_str());
    std::fflush(stdout);
}

} // namespace kr
