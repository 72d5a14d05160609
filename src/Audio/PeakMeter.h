#pragma once

#include <algorithm>
#include <cmath>

// The engine's peak meters: they follow a new peak at once and otherwise decay.
namespace kr {

inline constexpr float kMeterDecay = 0.9995f;
// A decayed meter below this reads exactly 0, so that it never lingers in the
// subnormal range on a CPU without flush-to-zero.
inline constexpr float kMeterFloor = 1e-20f;

inline float meterValue(float value) {
    return value < kMeterFloor ? 0.0f : value;
}

// One frame of a meter without the floor; `level` is the sample's magnitude.
inline float decayedLevel(float previous, float level) {
    return std::max(previous * kMeterDecay, level);
}

inline float decayedPeak(float previous, float sample) {
    return decayedLevel(previous, std::fabs(sample));
}

// One frame of a meter.
inline float meter(float previous, float sample) {
    return meterValue(decayedPeak(previous, sample));
}

} // namespace kr
