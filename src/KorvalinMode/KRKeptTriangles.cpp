#include "KorvalinMode/KRKeptTriangles.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kr {

void KRKeptTriangles::begin(const QPainter& painter, const QRectF& area) {
    setting_ = {painter.deviceTransform(), painter.opacity(), area};
    const double scale = std::sqrt(std::abs(setting_.transform.determinant()));
    logicalTolerance_ = scale > 0 ? kTolerance / scale : 0;
    shapes_.clear();
}

void KRKeptTriangles::fillPixel(QPointF a, QPointF b, QPointF c, uint32_t pixel) {
    shapes_.push_back({{a, b, c}, pixel});
}

void KRKeptTriangles::paint(QPainter& painter) {
    if (!hasDrawn_ || drawnSetting_ != setting_) {
        raster_.begin(painter, setting_.area);
        drawnSetting_ = setting_;
        hasDrawn_ = true;
        tiles_.resize(static_cast<size_t>((raster_.width() + kTileWidth - 1) / kTileWidth));
        for (Tile& tile : tiles_)
            tile.stale = true;
    }
    compare();
    if (whole_ && std::any_of(tiles_.begin(), tiles_.end(), [](const Tile& t) { return t.stale; }))
        for (Tile& tile : tiles_)
            tile.stale = true;
    double largest = 0;
    for (const Tile& tile : tiles_)
        if (!tile.stale) largest = std::max(largest, tile.drift);
    slack_ = logicalTolerance_ - largest;
    // Stale tiles side by side are rasterised together: a triangle across
    // them is then worked out once.
    for (size_t t = 0; t < tiles_.size();) {
        size_t end = t;
        while (end < tiles_.size() && tiles_[end].stale)
            ++end;
        if (end > t) rasterise(t, end);
        t = end + 1;
    }
    raster_.paint(painter);
}

std::pair<size_t, size_t> KRKeptTriangles::tilesOf(std::pair<int, int> columns) {
    const auto [from, to] = columns;
    if (from >= to) return {0, 0};
    return {static_cast<size_t>(from / kTileWidth), static_cast<size_t>((to - 1) / kTileWidth) + 1};
}

// One pass over the frame's triangles, each held against the next one its
// tiles' pictures were rasterised from.
void KRKeptTriangles::compare() {
    for (Tile& tile : tiles_) {
        tile.compared = 0;
        tile.drift = 0;
    }
    columns_.resize(shapes_.size());
    for (size_t i = 0; i < shapes_.size(); ++i) {
        const Shape& shape = shapes_[i];
        columns_[i] = raster_.columns(shape.corners[0], shape.corners[1], shape.corners[2]);
        const auto [first, end] = tilesOf(columns_[i]);
        for (size_t t = first; t < end; ++t) {
            Tile& tile = tiles_[t];
            if (tile.stale) continue;
            const std::optional<double> d = tile.compared < tile.drawn.size()
                                                ? drift(shape, tile.drawn[tile.compared])
                                                : std::nullopt;
            ++tile.compared;
            tile.stale = !d;
            tile.drift = std::max(tile.drift, d.value_or(0));
        }
    }
    for (Tile& tile : tiles_)
        tile.stale = tile.stale || tile.compared != tile.drawn.size();
}

void KRKeptTriangles::rasterise(size_t first, size_t end) {
    const int from = static_cast<int>(first) * kTileWidth;
    const int to = static_cast<int>(end) * kTileWidth;
    raster_.beginColumns(from, to);
    for (size_t t = first; t < end; ++t) {
        tiles_[t].drawn.clear();
        tiles_[t].stale = false;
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

bool KRKeptTriangles::layKept(QPainter& painter, const QRectF& area) {
    begin(painter, area);
    if (!hasDrawn_ || drawnSetting_ != setting_) return false;
    raster_.paint(painter);
    return true;
}

namespace {

// Whether every channel of a lies within kColourTolerance of b's.
bool nearColour(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int difference =
            static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (std::abs(difference) > KRKeptTriangles::kColourTolerance) return false;
    }
    return true;
}

} // namespace

std::optional<double> KRKeptTriangles::drift(const Shape& now, const Shape& then) const {
    if (!nearColour(now.pixel, then.pixel)) return std::nullopt;
    const double tolerance = logicalTolerance_;
    double largest = 0;
    for (size_t k = 0; k < 3; ++k) {
        const double dx = std::abs(now.corners[k].x() - then.corners[k].x());
        const double dy = std::abs(now.corners[k].y() - then.corners[k].y());
        // Written so that a corner that is not a number fails too.
        if (!(dx <= tolerance && dy <= tolerance)) return std::nullopt;
        largest = std::max({largest, dx, dy});
    }
    return largest;
}

} // namespace kr
