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
        const auto tiles = static_cast<size_t>((raster_.width() + kTileWidth - 1) / kTileWidth);
        drawn_.resize(tiles);
        covering_.resize(tiles);
        stale_.assign(tiles, 1);
    }
    sortIntoTiles();
    double largest = 0;
    for (size_t t = 0; t < drawn_.size(); ++t) {
        const std::optional<double> d = stale_[t] ? std::nullopt : drift(t);
        stale_[t] = !d;
        largest = std::max(largest, d.value_or(0));
    }
    slack_ = logicalTolerance_ - largest;
    // Stale tiles side by side are rasterised together: a triangle across
    // them is then worked out once.
    for (size_t t = 0; t < stale_.size();) {
        if (!stale_[t]) {
            ++t;
            continue;
        }
        size_t end = t;
        while (end < stale_.size() && stale_[end])
            stale_[end++] = 0;
        rasterise(t, end);
        t = end;
    }
    raster_.paint(painter);
}

void KRKeptTriangles::sortIntoTiles() {
    for (auto& shapes : covering_)
        shapes.clear();
    columns_.resize(shapes_.size());
    for (size_t i = 0; i < shapes_.size(); ++i) {
        const Shape& s = shapes_[i];
        columns_[i] = raster_.columns(s.corners[0], s.corners[1], s.corners[2]);
        const auto [from, to] = columns_[i];
        for (int t = from / kTileWidth; from < to && t <= (to - 1) / kTileWidth; ++t)
            covering_[static_cast<size_t>(t)].push_back(static_cast<uint32_t>(i));
    }
}

void KRKeptTriangles::rasterise(size_t first, size_t end) {
    const int from = static_cast<int>(first) * kTileWidth;
    const int to = static_cast<int>(end) * kTileWidth;
    raster_.beginColumns(from, to);
    for (size_t i = 0; i < shapes_.size(); ++i) {
        const Shape& s = shapes_[i];
        if (columns_[i].first < to && columns_[i].second > from)
            raster_.fillPixel(s.corners[0], s.corners[1], s.corners[2], s.pixel);
    }
    for (size_t t = first; t < end; ++t) {
        std::vector<Shape>& drawn = drawn_[t];
        drawn.clear();
        for (const uint32_t i : covering_[t])
            drawn.push_back(shapes_[i]);
    }
}
bool KRKeptTriangles::layKept(QPainter& painter, const QRectF& area) {
    begin(painter, area);
    if (!hasDrawn_ || drawnSetting_ != setting_) return false;
    raster_.paint(painter);
    return true;
}

std::optional<double> KRKeptTriangles::drift(size_t tile) const {
    const std::vector<uint32_t>& now = covering_[tile];
    const std::vector<Shape>& then = drawn_[tile];
    if (now.size() != then.size()) return std::nullopt;
    const double tolerance = logicalTolerance_;
    double largest = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        const Shape& shape = shapes_[now[i]];
        if (shape.pixel != then[i].pixel) return std::nullopt;
        for (size_t k = 0; k < 3; ++k) {
            const double dx = std::abs(shape.corners[k].x() - then[i].corners[k].x());
            const double dy = std::abs(shape.corners[k].y() - then[i].corners[k].y());
            // Written so that a corner that is not a number fails too.
            if (!(dx <= tolerance && dy <= tolerance)) return std::nullopt;
            largest = std::max({largest, dx, dy});
        }
    }
    return largest;
}

} // namespace kr
