#pragma once

namespace kr {

// A second-order low-pass section (Q = 1/√2) in direct form I, coefficients
// normalised so that a0 = 1.
struct BiquadLP {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    // Designed in double precision, stored as 32-bit floats.
    BiquadLP(double cutoff, double sampleRate);

    // Forgets the signal history; the coefficients stay.
    void reset() { x1 = x2 = y1 = y2 = 0; }

    float process(float x) {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace kr
