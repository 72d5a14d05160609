#include "KorvalinMode/KRKeptTriangles.h"

#include <QPainter>
#include <cmath>

namespace kr {

void KRKeptTriangles::begin(const QPainter& painter, const QRectF& area) {
    setting_ = {painter.deviceTransform(), painter.opacity(), area};
    const double scale = std::sqrt(std::abs(setting_.transform.determinant()));
    logicalTolerance_ = scale > 0 ? kTolerance / scale : 0;
    shapes_.clear();
}

void KRKeptTriangles::fill(QPointF a, QPointF b, QPointF c, const QColor& colour) {
    shapes_.push_back({{a, b, c}, KRAdditiveTriangles::pixel(colour, setting_.opacity)});
}

void KRKeptTriangles::paint(QPainter& painter) {
    if (!keeps()) {
        raster_.begin(painter, setting_.area);
        for (const Shape& s : shapes_)
            raster_.fillPixel(s.corners[0], s.corners[1], s.corners[2], s.pixel);
        // Copied, not swapped: both keep their room and a frame allocates nothing.
        drawn_.assign(shapes_.begin(), shapes_.end());
        drawnSetting_ = setting_;
        hasDrawn_ = true;
    }
    raster_.paint(painter);
}

bool KRKeptTriangles::keeps() const {
    if (!hasDrawn_ || drawnSetting_ != setting_ || drawn_.size() != shapes_.size()) return false;
    const double d = logicalTolerance_;
    const auto near = [d](QPointF p, QPointF q) {
        return std::abs(p.x() - q.x()) <= d && std::abs(p.y() - q.y()) <= d;
    };
    for (size_t i = 0; i < shapes_.size(); ++i) {
        const Shape& now = shapes_[i];
        const Shape& then = drawn_[i];
        if (now.pixel != then.pixel || !near(now.corners[0], then.corners[0]) ||
            !near(now.corners[1], then.corners[1]) || !near(now.corners[2], then.corners[2]))
            return false;
    }
    return true;
}

} // namespace kr
