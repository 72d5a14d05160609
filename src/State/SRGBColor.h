#pragma once

namespace kr {

// An opaque colour as sRGB components, nominally 0 to 1 but never clamped:
// views make their own colour type of it.
struct SRGBColor {
    double r = 0;
    double g = 0;
    double b = 0;

    bool operator==(const SRGBColor&) const = default;
};

} // namespace kr
