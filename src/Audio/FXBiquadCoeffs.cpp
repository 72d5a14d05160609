/*
 * Builds each filter by handing its numerator to withPoles, which divides every term by a0 = 1 +
 * alpha, so process needs no division per sample.
 */
#include "Audio/FXBiquadCoeffs.h"

#include <cmath>

namespace kr {

// The three designs share the denominator; only the numerator differs.
static FXBiquadCoeffs withPoles(float w, float alpha, float b0, float b1, float b2) {
    const float a0 = 1.0f + alpha;
    return {.b0 = b0 / a0,
            .b1 = b1 / a0,
            .b2 = b2 / a0,
            .a1 = -2.0f * std::cos(w) / a0,
            .a2 = (1.0f - alpha) / a0};
}

FXBiquadCoeffs FXBiquadCoeffs::lowPass(float w, float alpha) {
    // The numerator sums to 2(1 - c), as does the denominator, giving unity gain at zero
    // frequency.
    const float c = std::cos(w);
    return withPoles(w, alpha, (1.0f - c) / 2.0f, 1.0f - c, (1.0f - c) / 2.0f);
}

FXBiquadCoeffs FXBiquadCoeffs::bandPass(float w, float alpha) {
    return withPoles(w, alpha, alpha, 0.0f, -alpha);
}

FXBiquadCoeffs FXBiquadCoeffs::highPass(float w, float alpha) {
    const float c = std::cos(w);
    return withPoles(w, alpha, (1.0f + c) / 2.0f, -(1.0f + c), (1.0f + c) / 2.0f);
}

} // namespace kr
