#pragma once

#include <cstdint>
#include <optional>

namespace kr {

class Actions;
class KerfinState;

// What a tape export handed to the sampler.
struct KerfinTapeLoad {
    int64_t length = 0;    // frames
    int64_t divisions = 0; // the loop's, before the sampler clamps them
};

// Loads the looper's active tape into the sampler: the loop while it is on,
// else the whole tape, with the play volume and the loop's divisions, all read
// in one transport lock section. Nothing when the region is empty or the
// active track has no tape. Not a command: it runs during session operations.
std::optional<KerfinTapeLoad> exportActiveTapeToKerfin(Actions& actions, KerfinState& kerfin);

} // namespace kr
