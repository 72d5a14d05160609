#pragma once

#include <chrono>

namespace kr {

// The library's files store times as seconds since 1 January 2001, 00:00:00
// UTC; this is that moment in Unix seconds.
inline constexpr double kReferenceDateUnixSeconds = 978307200;

inline double secondsSinceReferenceDate(std::chrono::system_clock::time_point time) {
    const std::chrono::duration<double> sinceUnixEpoch = time.time_since_epoch();
    return sinceUnixEpoch.count() - kReferenceDateUnixSeconds;
}

} // namespace kr
