#pragma once

#include <cstdint>

namespace kr {

// How a waveform thumbnail decimates n levels: every step-th level becomes a
// column, the levels between are skipped, so 80 or more levels give 80 to
// 159 columns.
struct WaveformColumns {
    int64_t step = 1;
    int64_t columns = 0;
    bool operator==(const WaveformColumns&) const = default;
};

WaveformColumns waveformColumns(int64_t n);

} // namespace kr
