#pragma once

#include <cstdint>

namespace kr {

// The track merge in progress, as the user interface animates it: `source` is
// folded into `destination` (always source − 1); `started` is the wall-clock
// start in seconds since 1 January 2001.
struct TrackMergeAnimation {
    int64_t source = 0;
    int64_t destination = 0;
    double started = 0;

    bool operator==(const TrackMergeAnimation&) const = default;
};

} // namespace kr
