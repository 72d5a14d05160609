#pragma once

namespace kr {

// How a reader finds the value between two frames.
enum class VXStreamInterpolation { hermite, sinc };

// Four-point cubic Hermite at t in [0, 1] between y0 and y1, in single precision.
inline float hermite(float yMinus1, float y0, float y1, float y2, float t) {
    const float c1 = 0.5f * (y1 - yMinus1);
    const float c2 = yMinus1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - yMinus1);
    return y0 + ((c3 * t + c2) * t + c1) * t;
}

} // namespace kr
