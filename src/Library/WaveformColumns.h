#pragma once

#include <cstdint>

namespace kr {

// How a snapshot's waveform of n level bins is cut into columns: every step-th
// bin starts one, at most about 80 of them.
struct WaveformColumns {
    int64_t step = 1;
    int64_t columns = 0;

    bool operator==(const WaveformColumns&) const = default;
};

// step = n / 80 from 80 bins up, else 1; columns = n / step rounded up.
WaveformColumns waveformColumns(int64_t n);

} // namespace kr
