/*
 * Computes the coefficients that process() applies, from cutoff and sample rate.
 */
#include "Audio/BiquadLP.h"

#include <cmath>
#include <numbers>

namespace kr {

BiquadLP::BiquadLP(double cutoff, double sampleRate) {
    const double w = 2.0 * std::numbers::pi * cutoff / sampleRate;
    // This is sin(w) / (2Q). At a quarter of the sample rate, alpha is about 0.707.
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1.0 + alpha;
    const double cosW = std::cos(w);
    b0 = static_cast<float>((1.0 - cosW) / 2.0 / a0);
    b1 = static_cast<float>((1.0 - cosW) / a0);
    b2 = b0;
    a1 = static_cast<float>(-2.0 * cosW / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
}

} // namespace kr
