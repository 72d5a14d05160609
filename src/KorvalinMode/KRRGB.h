#pragma once

namespace kr {

// A colour as red, green and blue in 0 … 255 units. Painters turn it into an
// sRGB colour by dividing each component by 255, with an opacity of their own.
struct KRRGB {
    double r = 0;
    double g = 0;
    double b = 0;

    bool operator==(const KRRGB&) const = default;
};

constexpr KRRGB operator+(KRRGB a, KRRGB b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}
constexpr KRRGB operator*(double s, KRRGB c) {
    return {s * c.r, s * c.g, s * c.b};
}

} // namespace kr
