/*
 * Picks a stride that thins a waveform of any length to at most 159 columns.
 */
#include "Library/WaveformColumns.h"

namespace kr {

WaveformColumns waveformColumns(int64_t n) {
    if (n <= 0) return {1, 0};
    // 200 levels give step 2 and 100 columns; 159 still give step 1 and 159 columns.
    const int64_t step = n >= 80 ? n / 80 : 1;
    return {step, (n + step - 1) / step};
}

} // namespace kr
