#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>

namespace kr {

// A transfer curve: a cubic Bézier through four points that maps an input
// level in [0, 1] to an output in [0, 1], with a 256-entry table so that
// drawing code maps a level with one load. The table always matches the points.
class BezierTransfer {
public:
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    using Table = std::array<float, 256>;

    // The straight line from (0, 0) to (1, 1); its table is the identity.
    BezierTransfer();
    BezierTransfer(Point p0, Point p1, Point p2, Point p3);

    // Entry i is the curve's output for the level i/255, always within [0, 1].
    static Table buildLUT(Point p0, Point p1, Point p2, Point p3);

    Point p0() const { return p0_; }
    Point p1() const { return p1_; }
    Point p2() const { return p2_; }
    Point p3() const { return p3_; }
    const Table& lut() const { return lut_; }

    bool operator==(const BezierTransfer&) const = default;

private:
    Point p0_, p1_, p2_, p3_;
    Table lut_;
};

// The table entry for a level: 255 from 1 up, else trunc(v × 255) of the
// level taken as at least 0, in float. A NaN level reads entry 0.
int lutIndex(float v);

// Stored as the eight numbers "p0x" ... "p3y", all required; the table is
// rebuilt on reading, never stored.
void to_json(nlohmann::json& j, const BezierTransfer& curve);
void from_json(const nlohmann::json& j, BezierTransfer& curve);

} // namespace kr
