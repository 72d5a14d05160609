#pragma once

#include <chrono>
#include <cstdint>

namespace kr {

// The track merge in progress, as the user interface animates it: `source` is
// folded into `destination` (always source − 1); `started` is the wall-clock
// start in seconds since 1 January 2001, 00:00 UTC.
struct TrackMergeAnimation {
    int64_t source = 0;
    int64_t destination = 0;
    double started = 0;

    // A merge that starts at `now`.
    static TrackMergeAnimation starting(int64_t source, int64_t destination,
                                        std::chrono::system_clock::time_point now) {
        using namespace std::chrono;
        constexpr sys_days kReferenceDate = year{2001} / January / 1;
        return {source, destination, duration<double>(now - kReferenceDate).count()};
    }

    bool operator==(const TrackMergeAnimation&) const = default;
};

} // namespace kr
