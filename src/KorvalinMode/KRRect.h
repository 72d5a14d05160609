#pragma once

namespace kr {

// A rectangle in points, y growing downward as on the stage.
struct KRRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }

    bool operator==(const KRRect&) const = default;
};

} // namespace kr
