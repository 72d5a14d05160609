/*
 * Turns an age in seconds into the grid cells through which content shows during a stepped reveal.
 * A fixed seed yields one ranking of the cells in a 32 × 32 tile, built on first use and shared
 * afterwards; the step picks a threshold, and a cell shows while its rank is below it. maskRects
 * does the real work, and mask and maskRegion only convert its rectangles. Ranks stay fixed and
 * thresholds do not fall, so with the same grid a cell that has appeared stays visible.
 */
#include "Kit/VXDitherIn.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kr::VXDitherIn {

namespace {

constexpr int kSteps = 12;
constexpr double kStepSeconds = 0.03;
// Cell indices this far out are refused before the cast to int64_t, because casting a NaN or
// out-of-range double is undefined.
constexpr double kFarOff = 1'000'000;
constexpr int64_t kMaxSpan = 2048;

// Mulberry32.
class Mulberry32 {
public:
    explicit Mulberry32(uint32_t seed) : state_(seed) {}
    // Gives a number from 0 up to but not including 1, and relies on unsigned arithmetic wrapping
    // around.
    double next() {
        state_ += 1831565813u;
        uint32_t t = state_;
        t = (t ^ (t >> 15)) * (t | 1u);
        t = ((t ^ (t >> 7)) * (t | 61u) + t) ^ t;
        t ^= t >> 14;
        return t / 4294967296.0;
    }

private:
    uint32_t state_;
};

double smoothstep(double s) {
    return s * s * (3 - 2 * s);
}

// Value noise over a 32-point square that wraps every n grid cells.
class ValueNoise {
public:
    ValueNoise(int n, Mulberry32& random) : n_(n), values_(size_t(n) * n) {
        for (double& v : values_)
            v = random.next();
    }
    // Blends the four surrounding grid values with smoothed weights. With n = 6, x = 8 gives fx =
    // 1.5, so columns 1 and 2 weigh half each. Coordinates must not be negative, as at() takes a
    // plain remainder.
    double operator()(double x, double y) const {
        const double fx = x / 32 * n_, fy = y / 32 * n_;
        const int i = int(std::floor(fx)), j = int(std::floor(fy));
        const double sx = smoothstep(fx - i), sy = smoothstep(fy - j);
        return (1 - sy) * ((1 - sx) * at(i, j) + sx * at(i + 1, j)) +
               sy * ((1 - sx) * at(i, j + 1) + sx * at(i + 1, j + 1));
    }

private:
    // Index n wraps to 0, so the last column blends into the first and repeated tiles join without
    // a seam in the noise.
    double at(int i, int j) const { return values_[size_t(j % n_) * n_ + size_t(i % n_)]; }

    int n_;
    std::vector<double> values_;
};

Tile build() {
    // The order of draws is part of the pattern: a takes 36 numbers, b takes 144, then the loop
    // takes one per cell.
    Mulberry32 random(24301);
    const ValueNoise a(6, random);
    const ValueNoise b(12, random);
    std::array<double, 1024> value;
    for (int row = 0; row < 32; ++row)
        for (int column = 0; column < 32; ++column) {
            const double x = column + 0.5, y = row + 0.5;
            const double blend = (a(x, y) + 0.5 * b(x, y)) / 1.5;
            value[row * 32 + column] = blend * 0.55 + random.next() * (1 - 0.55);
        }
    std::array<uint16_t, 1024> order;
    std::iota(order.begin(), order.end(), 0);
    // Equal values keep row-major order, so the result does not depend on how the library sorts.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint16_t l, uint16_t r) { return value[l] < value[r]; });
    Tile tile;
    // Inverts the sorted list from position-to-cell into cell-to-position. Each rank occurs once,
    // so a threshold of 20 shows exactly 20 cells per tile.
    for (int position = 0; position < 1024; ++position)
        tile.rank[order[position]] = uint16_t(position);
    tile.shown[0] = 0;
    tile.shown[kSteps] = 1024;
    // The count eases in and out: step 1 shows 20 of the 1024 cells, step 6 shows 512.
    for (int k = 1; k < kSteps; ++k)
        tile.shown[k] = std::max(1, int(std::round(1024 * smoothstep(double(k) / kSteps))));
    return tile;
}

} // namespace

const Tile& tile() {
    static const Tile built = build(); // the language makes first use thread-safe
    return built;
}

std::optional<int> step(double age) {
    // Written as a negation so that a NaN age also counts as not started.
    if (!(age >= 0)) return 0;
    const double s = std::floor(age / kStepSeconds);
    // Compared while still a double, so a huge or infinite age never reaches the cast to int.
    if (s >= kSteps) return std::nullopt;
    return int(s);
}

std::optional<std::vector<QRectF>> maskRects(double age, const QRectF& rect,
                                             std::optional<QPointF> anchor, double cell) {
    const std::optional<int> at = step(age);
    if (!at) return std::nullopt;
    std::vector<QRectF> runs;
    if (*at == 0 || !(cell > 0) || !(rect.width() > 0) || !(rect.height() > 0) ||
        !std::isfinite(rect.left()) || !std::isfinite(rect.top()) ||
        (anchor && (!std::isfinite(anchor->x()) || !std::isfinite(anchor->y()))))
        return runs;

    const QPointF origin = anchor.value_or(rect.topLeft());
    // Rounds outward to whole cells, so edge runs may reach past the rectangle. With cell 2,
    // origin 0, left 3 and right 8, first is 1 and end is 4.
    const double first[2] = {std::floor((rect.left() - origin.x()) / cell),
                             std::floor((rect.top() - origin.y()) / cell)};
    const double end[2] = {std::ceil((rect.right() - origin.x()) / cell),
                           std::ceil((rect.bottom() - origin.y()) / cell)};
    for (int axis = 0; axis < 2; ++axis) {
        // Also catches a span or bound that is not finite.
        if (!(std::abs(first[axis]) < kFarOff) || !(std::abs(end[axis]) < kFarOff) ||
            end[axis] - first[axis] > kMaxSpan)
            return std::nullopt;
    }
    const auto firstColumn = int64_t(first[0]), endColumn = int64_t(end[0]);
    const auto firstRow = int64_t(first[1]), endRow = int64_t(end[1]);
    const Tile& pattern = tile();
    const int shown = pattern.shown[*at];
    for (int64_t row = firstRow; row < endRow; ++row) {
        // The bit mask also wraps negative rows: -1 gives 31, where a remainder would give -1 and
        // index outside the tile.
        const size_t base = size_t(row & 31) * 32;
        int64_t runStart = 0;
        bool inRun = false;
        // Goes one column past the end, where visible is false, so that a run touching the right
        // edge is still closed.
        for (int64_t column = firstColumn; column <= endColumn; ++column) {
            const bool visible =
                column < endColumn && pattern.rank[base + size_t(column & 31)] < shown;
            if (visible && !inRun) {
                runStart = column;
                inRun = true;
            } else if (!visible && inRun) {
                runs.emplace_back(origin.x() + double(runStart) * cell,
                                  origin.y() + double(row) * cell, double(column - runStart) * cell,
                                  cell);
                inRun = false;
            }
        }
    }
    return runs;
}

std::optional<QPainterPath> mask(double age, const QRectF& rect, std::optional<QPointF> anchor,
                                 double cell) {
    auto runs = maskRects(age, rect, anchor, cell);
    if (!runs) return std::nullopt;
    QPainterPath path;
    path.reserve(int(runs->size()) * 5); // a rectangle is five elements
    for (const QRectF& run : *runs)
        path.addRect(run);
    return path;
}

std::optional<QRegion> maskRegion(double age, const QRect& rect, std::optional<QPoint> anchor,
                                  int cell) {
    auto runs =
        maskRects(age, QRectF(rect), anchor ? std::optional<QPointF>(*anchor) : std::nullopt, cell);
    if (!runs) return std::nullopt;
    std::vector<QRect> pixels;
    pixels.reserve(runs->size());
    // With an integer rectangle, anchor and cell the runs already lie on whole pixels, so toRect
    // loses nothing.
    for (const QRectF& run : *runs)
        pixels.push_back(run.toRect());
    // Rows come top to bottom, runs left to right, each row one band.
    QRegion region;
    region.setRects(pixels.data(), int(pixels.size()));
    return region;
}

} // namespace kr::VXDitherIn
