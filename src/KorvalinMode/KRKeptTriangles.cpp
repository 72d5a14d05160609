#include "KorvalinMode/KRKeptTriangles.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <limits>

namespace kr {

namespace {

// The rows of both spans, first … end − 1; an empty span adds none.
std::pair<int, int> unitedRows(std::pair<int, int> a, std::pair<int, int> b) {
    if (a.first >= a.second) return b;
    if (b.first >= b.second) return a;
    return {std::min(a.first, b.first), std::max(a.second, b.second)};
}

} // namespace

void KRKeptTriangles::begin(const QPainter& painter, const QRectF& area) {
    begin(painter.deviceTransform(), painter.opacity(), area);
}

void KRKeptTriangles::begin(const QTransform& toDevice, double opacity, const QRectF& area) {
    place(toDevice, opacity, area);
    shapes_.clear();
}

void KRKeptTriangles::place(const QTransform& toDevice, double opacity, const QRectF& area) {
    setting_ = {toDevice, opacity, area};
    const double scale = std::sqrt(std::abs(setting_.transform.determinant()));
    logicalTolerance_ = scale > 0 ? kTolerance / scale : 0;
    settled_ = false;
}

void KRKeptTriangles::fillPixel(QPointF a, QPointF b, QPointF c, uint32_t pixel) {
    shapes_.push_back({{a, b, c}, pixel});
}

const std::vector<QRect>& KRKeptTriangles::settle(size_t most) {
    if (!hasDrawn_ || drawnSetting_ != setting_) {
        raster_.begin(setting_.transform, setting_.opacity, setting_.area);
        drawnSetting_ = setting_;
        hasDrawn_ = true;
        tiles_.assign(tilesAcross(raster_.width()), {});
        changes_.reserve(tiles_.size());
        staleOrder_.reserve(tiles_.size());
    }
    // Without a limit no tile waits: one that drifted too far need not be
    // held against the rest of its triangles.
    const bool ranked = most < tiles_.size();
    compare(ranked);
    if (ranked) putOff(most);
    double largest = 0;
    for (const Tile& tile : tiles_)
        if (!tile.stale) largest = std::max(largest, tile.drift);
    slack_ = logicalTolerance_ - largest;
    gatherChanges();
    settled_ = true;
    return changes_;
}

// Past the most, the tiles stale by their drift alone that drifted least wait
// for a later frame, their old picture laid meanwhile. A tile whose triangles
// changed otherwise, or that holds no picture of them yet, never waits.
void KRKeptTriangles::putOff(size_t most) {
    staleOrder_.clear();
    for (size_t t = 0; t < tiles_.size(); ++t)
        if (tiles_[t].stale && std::isfinite(tiles_[t].drift)) staleOrder_.push_back(t);
    if (staleOrder_.size() <= most) return;
    std::nth_element(staleOrder_.begin(), staleOrder_.begin() + static_cast<ptrdiff_t>(most),
                     staleOrder_.end(),
                     [&](size_t a, size_t b) { return tiles_[a].drift > tiles_[b].drift; });
    for (size_t k = most; k < staleOrder_.size(); ++k)
        tiles_[staleOrder_[k]].stale = false;
}

// Stale tiles side by side make one change, over the rows any of them
// changes.
void KRKeptTriangles::gatherChanges() {
    changes_.clear();
    const QPoint origin = raster_.origin();
    for (size_t t = 0; t < tiles_.size();) {
        if (!tiles_[t].stale) {
            ++t;
            continue;
        }
        const size_t first = t;
        std::pair<int, int> rows{0, 0};
        for (; t < tiles_.size() && tiles_[t].stale; ++t) {
            const Tile& tile = tiles_[t];
            // A tile never rasterised may hold anything: all of it changes.
            rows = unitedRows(rows, tile.drawnRows == std::pair{-1, -1}
                                        ? std::pair{0, raster_.height()}
                                        : unitedRows(tile.drawnRows, tile.rows));
        }
        if (rows.first >= rows.second) continue;
        const int left = static_cast<int>(first) * kTileWidth;
        const int right = std::min(static_cast<int>(t) * kTileWidth, raster_.width());
        changes_.emplace_back(origin + QPoint(left, rows.first),
                              origin + QPoint(right - 1, rows.second - 1));
    }
}

void KRKeptTriangles::paint(QPainter& painter, std::span<const QRect> within) {
    if (painter.deviceTransform() != setting_.transform || painter.opacity() != setting_.opacity)
        place(painter.deviceTransform(), painter.opacity(), setting_.area);
    if (!settled_) settle();
    settled_ = false;
    // Stale tiles side by side are rasterised together: a triangle across
    // them is then worked out once.
    for (size_t t = 0; t < tiles_.size();) {
        size_t end = t;
        while (end < tiles_.size() && tiles_[end].stale)
            ++end;
        if (end > t) rasterise(t, end);
        t = end + 1;
    }
    raster_.paint(painter, within);
}

std::pair<size_t, size_t> KRKeptTriangles::tilesOf(std::pair<int, int> columns) {
    const auto [from, to] = columns;
    if (from >= to) return {0, 0};
    return {static_cast<size_t>(from / kTileWidth), static_cast<size_t>((to - 1) / kTileWidth) + 1};
}

// One pass over the frame's triangles, each held against the next one its
// tiles' pictures were rasterised from. A tile still stale from a frame not
// painted is not compared; unless ranked, neither is one past the tolerance.
void KRKeptTriangles::compare(bool ranked) {
    constexpr double kChanged = std::numeric_limits<double>::infinity();
    for (Tile& tile : tiles_) {
        tile.compared = 0;
        tile.drift = tile.stale ? kChanged : 0;
        tile.rows = {0, 0};
    }
    columns_.resize(shapes_.size());
    for (size_t i = 0; i < shapes_.size(); ++i) {
        const Shape& shape = shapes_[i];
        const KRAdditiveTriangles::Reach reach =
            raster_.reach(shape.corners[0], shape.corners[1], shape.corners[2]);
        columns_[i] = reach.columns;
        const auto [first, end] = tilesOf(columns_[i]);
        for (size_t t = first; t < end; ++t) {
            Tile& tile = tiles_[t];
            tile.rows = unitedRows(tile.rows, reach.rows);
            if (tile.drift == kChanged) continue;
            const std::optional<double> d = tile.compared < tile.drawn.size()
                                                ? drift(shape, tile.drawn[tile.compared])
                                                : std::nullopt;
            ++tile.compared;
            tile.drift =
                d && (ranked || *d <= logicalTolerance_) ? std::max(tile.drift, *d) : kChanged;
        }
    }
    // Stale by its drift, or changed otherwise: the drift is then infinite.
    for (Tile& tile : tiles_) {
        if (tile.compared != tile.drawn.size()) tile.drift = kChanged;
        tile.stale = tile.drift > logicalTolerance_;
    }
}

void KRKeptTriangles::rasterise(size_t first, size_t end) {
    const int from = static_cast<int>(first) * kTileWidth;
    const int to = static_cast<int>(end) * kTileWidth;
    // The tiles hold only what was rasterised into them, in the rows it reached.
    std::pair<int, int> drawnRows{0, 0};
    for (size_t t = first; t < end; ++t)
        drawnRows = unitedRows(drawnRows, tiles_[t].drawnRows);
    raster_.beginColumns(from, to, drawnRows);
    tilesRasterised_ += static_cast<int64_t>(end - first);
    for (size_t t = first; t < end; ++t) {
        tiles_[t].drawn.clear();
        tiles_[t].stale = false;
        tiles_[t].drawnRows = tiles_[t].rows;
    }
    for (size_t i = 0; i < shapes_.size(); ++i) {
        const auto [firstTile, endTile] = tilesOf(columns_[i]);
        if (firstTile >= end || endTile <= first) continue;
        const Shape& s = shapes_[i];
        raster_.fillPixel(s.corners[0], s.corners[1], s.corners[2], s.pixel);
        for (size_t t = std::max(firstTile, first); t < std::min(endTile, end); ++t)
            tiles_[t].drawn.push_back(s);
    }
}

bool KRKeptTriangles::layKept(QPainter& painter, const QRectF& area,
                              std::span<const QRect> within) {
    begin(painter, area);
    if (!hasDrawn_ || drawnSetting_ != setting_) return false;
    raster_.paint(painter, within);
    return true;
}

namespace {

// Whether every channel of a lies within kColourTolerance of b's: the
// channels' distances, each saturating at 0, less the tolerance.
bool nearColour(uint32_t a, uint32_t b) {
    const __m128i x = _mm_cvtsi32_si128(static_cast<int>(a));
    const __m128i y = _mm_cvtsi32_si128(static_cast<int>(b));
    const __m128i distance = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
    const __m128i beyond = _mm_subs_epu8(
        distance, _mm_set1_epi8(static_cast<char>(KRKeptTriangles::kColourTolerance)));
    return _mm_cvtsi128_si32(beyond) == 0;
}

__m128d corner(QPointF p) {
    return _mm_set_pd(p.y(), p.x());
}

} // namespace

// Both axes of a corner at once; a frame compares every triangle of the lane.
std::optional<double> KRKeptTriangles::drift(const Shape& now, const Shape& then) const {
    if (!nearColour(now.pixel, then.pixel)) return std::nullopt;
    const __m128d finite = _mm_set1_pd(std::numeric_limits<double>::max());
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d largest = _mm_setzero_pd();
    // A corner that is not a number fails the comparison too.
    __m128d within = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (size_t k = 0; k < 3; ++k) {
        const __m128d d =
            _mm_andnot_pd(sign, _mm_sub_pd(corner(now.corners[k]), corner(then.corners[k])));
        within = _mm_and_pd(within, _mm_cmple_pd(d, finite));
        largest = _mm_max_pd(largest, d);
    }
    if (_mm_movemask_pd(within) != 3) return std::nullopt;
    return std::max(_mm_cvtsd_f64(largest), _mm_cvtsd_f64(_mm_unpackhi_pd(largest, largest)));
}

} // namespace kr
