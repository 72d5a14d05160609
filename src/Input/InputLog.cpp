/*
 * Writes a line and its newline to standard output, then flushes.
 */
#include "Input/InputLog.h"

#include <cstdio>

namespace kr {

void printInputLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace kr
