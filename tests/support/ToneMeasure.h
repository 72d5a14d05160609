#pragma once

#include <span>

namespace kr::test {

// What a test hears of a recorded tone: its rising zero crossings (cycles)
// and its RMS level.
struct ToneMeasure {
    int risingCrossings = 0;
    double rms = 0;
};

ToneMeasure measureTone(std::span<const float> samples);

} // namespace kr::test
