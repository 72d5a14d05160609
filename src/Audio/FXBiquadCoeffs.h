#pragma once

namespace kr {

// One second-order section normalised to a0 = 1, for the runtime filter and
// radio effects. Coefficients are 32-bit floats, computed in 32-bit floats.
struct FXBiquadCoeffs {
    float b0 = 0;
    float b1 = 0;
    float b2 = 0;
    float a1 = 0;
    float a2 = 0;

    bool operator==(const FXBiquadCoeffs&) const = default;

    // The input and output memories of one channel's section (direct form I).
    struct Memory {
        float x1 = 0;
        float x2 = 0;
        float y1 = 0;
        float y2 = 0;

        bool operator==(const Memory&) const = default;
    };

    // w is the normalised angular frequency 2π·f / sr; alpha = sin(w) / (2Q).
    static FXBiquadCoeffs lowPass(float w, float alpha);
    static FXBiquadCoeffs bandPass(float w, float alpha);
    static FXBiquadCoeffs highPass(float w, float alpha);

    float process(float x, Memory& m) const {
        const float y = b0 * x + b1 * m.x1 + b2 * m.x2 - a1 * m.y1 - a2 * m.y2;
        m.x2 = m.x1;
        m.x1 = x;
        m.y2 = m.y1;
        m.y1 = y;
        return y;
    }
};

} // namespace kr
