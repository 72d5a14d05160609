#pragma once

#include <cstdint>

namespace kr {

// A tempo read from the loop: its divisions are taken as beats, then doubled
// while the tempo is below 65 (up to 1,024 beats) and halved while it is
// above 165 (down to 2 beats), so that it lands in a playable range.
struct TempoEstimate {
    double bpm = 0;
    int64_t beats = 0;
    int64_t bars = 0; // four beats to the bar, at least one

    bool operator==(const TempoEstimate&) const = default;

    // The loop points count whether or not the loop is on; an empty or
    // reversed loop counts as one frame.
    static TempoEstimate fromLoop(int64_t loopIn, int64_t loopOut, int64_t divisions,
                                  double sampleRate);
};

} // namespace kr
