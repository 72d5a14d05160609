#pragma once

namespace kr::KRPerlin {

// One-dimensional gradient noise: 0 at every integer, smooth, never beyond
// ±0.5. x must be finite and within the range of a 64-bit integer.
double noise(double x);

// The steepest the noise gets: |noise(x) − noise(y)| ≤ kMaxSlope × |x − y|.
inline constexpr double kMaxSlope = 1.35;

} // namespace kr::KRPerlin
