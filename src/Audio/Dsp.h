#pragma once

#include <cmath>
#include <cstring>
#include <span>

// Small sample-level helpers shared by the render, the effects and the WAV writer.
namespace kr {

struct StereoFrame {
    float left = 0;
    float right = 0;
    bool operator==(const StereoFrame&) const = default;
};

// Unity below 2/3, a quadratic knee up to 4/3, then hard at ±1; continuous at
// both knees (2/3 -> 2/3, 4/3 -> 1).
inline float softClip(float x) {
    const float a = std::fabs(x);
    if (a <= 2.0f / 3.0f) return x;
    if (a >= 4.0f / 3.0f) return std::copysign(1.0f, x);
    const float t = (4.0f / 3.0f - a) / (2.0f / 3.0f);
    return std::copysign(1.0f - t * t / 3.0f, x);
}

// Four samples as one vector, for loops the compiler does not vectorise itself.
using Four = float __attribute__((vector_size(16)));

inline Four loadFour(const float* at) {
    Four v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

inline void storeFour(float* at, Four v) {
    std::memcpy(at, &v, sizeof v);
}

inline bool isFinite(StereoFrame frame) {
    return std::isfinite(frame.left) && std::isfinite(frame.right);
}

struct BalanceGains {
    float left = 1;
    float right = 1;
};

// Balance, not constant-power pan: the centre is unity on both sides and
// panning only attenuates the far side.
inline BalanceGains balanceGains(float pan) {
    if (pan < 0) return {1.0f, 1.0f + pan};
    return {1.0f - pan, 1.0f};
}

// Decoded files may carry NaN or infinite samples; they are played and
// analysed as silence.
inline void zeroNonFinite(std::span<float> samples) {
    for (float& sample : samples)
        if (!std::isfinite(sample)) sample = 0;
}

} // namespace kr
