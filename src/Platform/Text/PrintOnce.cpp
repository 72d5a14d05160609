/*
 * Remembers printed lines in a set that lasts as long as the process, checking and printing under
 * one mutex.
 */
#include "Platform/Text/PrintOnce.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace kr {

void printOnce(const std::string& line) {
    static std::mutex mutex;
    static std::set<std::string> printed;
    std::lock_guard lock(mutex);
    if (!printed.insert(line).second) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace kr
