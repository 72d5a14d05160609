/*
 * Evaluates a cubic curve at evenly spaced parameter steps, orders the points by x and resamples
 * them at 256 evenly spaced input levels. The constructors go through buildLUT, so points and
 * table are made together, and reading a stored curve builds a new object rather than patching the
 * old one. Outputs pass through unitClamped, while lutIndex turns a level into the table position
 * that drawing code loads.
 */
#include "State/BezierTransfer.h"

#include "State/JsonFields.h"

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

constexpr size_t kSampleCount = 1025;
// Samples closer than this in x are not interpolated between.
constexpr double kMinInterpolationWidth = 0.0001;

using Samples = std::array<BezierTransfer::Point, kSampleCount>;

Samples sampleCurve(BezierTransfer::Point p0, BezierTransfer::Point p1, BezierTransfer::Point p2,
                    BezierTransfer::Point p3) {
    Samples samples;
    for (size_t i = 0; i < kSampleCount; ++i) {
        // Runs from exactly 0 to exactly 1, so both end points are among the samples.
        const double t = static_cast<double>(i) / (kSampleCount - 1);
        const double u = 1 - t;
        const double a = u * u * u, b = 3 * t * u * u, c = 3 * t * t * u, d = t * t * t;
        samples[i] = {a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                      a * p0.y + b * p1.y + c * p2.y + d * p3.y};
    }
    // Sorted by x, a curve that folds back on itself still gives one output per level.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& l, const auto& r) { return l.x < r.x; });
    return samples;
}

// fmin and fmax rather than std::clamp: even a NaN from extreme points lands in [0, 1].
float unitClamped(double y) {
    return static_cast<float>(std::fmax(0.0, std::fmin(y, 1.0)));
}

// The stored form: the four points as eight numbers.
struct StoredCurve {
    double p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y;
};

using jsonfields::Field;
const auto kCurveFields =
    std::make_tuple(Field{"p0x", &StoredCurve::p0x}, Field{"p0y", &StoredCurve::p0y},
                    Field{"p1x", &StoredCurve::p1x}, Field{"p1y", &StoredCurve::p1y},
                    Field{"p2x", &StoredCurve::p2x}, Field{"p2y", &StoredCurve::p2y},
                    Field{"p3x", &StoredCurve::p3x}, Field{"p3y", &StoredCurve::p3y});

} // namespace

BezierTransfer::BezierTransfer() : BezierTransfer({0, 0}, {0.33, 0.33}, {0.67, 0.67}, {1, 1}) {
}

BezierTransfer::BezierTransfer(Point p0, Point p1, Point p2, Point p3)
    : p0_(p0), p1_(p1), p2_(p2), p3_(p3), lut_(buildLUT(p0, p1, p2, p3)) {
}

BezierTransfer::Table BezierTransfer::buildLUT(Point p0, Point p1, Point p2, Point p3) {
    const Samples samples = sampleCurve(p0, p1, p2, p3);
    Table table;
    size_t position = 0; // only moves forward: one linear pass for the whole table
    for (size_t i = 0; i < table.size(); ++i) {
        const double level = static_cast<double>(i) / (table.size() - 1);
        // Below the first point the output is held flat: with p0.x = 0.2, entries 0 to 51 take
        // p0.y, since 51/255 = 0.2.
        if (level <= p0.x) {
            table[i] = unitClamped(p0.y);
            continue;
        }
        if (level >= p3.x) {
            table[i] = unitClamped(p3.y);
            continue;
        }
        // Samples up to position lie below an earlier, smaller level, so the search can start just
        // after them.
        size_t k = position + 1;
        while (k < kSampleCount && samples[k].x < level)
            ++k;
        if (k == kSampleCount) {
            position = kSampleCount - 1;
            table[i] = unitClamped(samples[position].y);
            continue;
        }
        const auto& lower = samples[k - 1];
        const auto& upper = samples[k];
        const double width = upper.x - lower.x;
        // With lower (0.200, 0.30), upper (0.202, 0.34) and level 0.201 the fraction is 0.5 and
        // the output 0.32. Where the curve is almost vertical, the lower sample's y is taken
        // instead of dividing by a width near zero.
        const double fraction = width > kMinInterpolationWidth ? (level - lower.x) / width : 0;
        table[i] = unitClamped(lower.y + (upper.y - lower.y) * fraction);
        // Not k: the next level may still fall between the same two samples.
        position = k - 1;
    }
    return table;
}

int lutIndex(float v) {
    // Converting a NaN or an out-of-range float to int is undefined, so both are settled before
    // the cast. A level of 0.5 gives 127.5, cut to 127.
    if (std::isnan(v)) return 0;
    if (v >= 1.0f) return 255;
    return std::min(static_cast<int>(std::max(v, 0.0f) * 255.0f), 255);
}

void to_json(nlohmann::json& j, const BezierTransfer& curve) {
    const StoredCurve stored{curve.p0().x, curve.p0().y, curve.p1().x, curve.p1().y,
                             curve.p2().x, curve.p2().y, curve.p3().x, curve.p3().y};
    j = jsonfields::writeFields(stored, kCurveFields);
}

void from_json(const nlohmann::json& j, BezierTransfer& curve) {
    const auto s = jsonfields::readFields<StoredCurve>(j, kCurveFields);
    // Assigned after the whole record has been read, so a read that throws leaves the curve as it
    // was.
    curve = BezierTransfer({s.p0x, s.p0y}, {s.p1x, s.p1y}, {s.p2x, s.p2y}, {s.p3x, s.p3y});
}

} // namespace kr
