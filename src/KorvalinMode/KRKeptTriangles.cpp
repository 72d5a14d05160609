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
    const std::optional<double> d = drift();
    slack_ = logicalTolerance_ - d.value_or(0);
    if (!d) {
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

bool KRKeptTriangles::layKept(QPainter& painter, const QRectF& area) {
    begin(painter, area);
    if (!hasDrawn_ || drawnSetting_ != setting_) return false;
    raster_.paint(painter);
    return true;
}

std::optional<double> KRKeptTriangles::drift() const {
    if (!hasDrawn_ || drawnSetting_ != setting_ || drawn_.size() != shapes_.size())
        return std::nullopt;
    const double tolerance = logicalTolerance_;
    double largest = 0;
    for (size_t i = 0; i < shapes_.size(); ++i) {
        const Shape& now = shapes_[i];
        const Shape& then = drawn_[i];
        if (now.pixel != then.pixel) return std::nullopt;
        for (size_t k = 0; k < 3; ++k) {
            const double dx = std::abs(now.corners[k].x() - then.corners[k].x());
            const double dy = std::abs(now.corners[k].y() - then.corners[k].y());
            // Written so that a corner that is not a number fails too.
            if (!(dx <= tolerance && dy <= tolerance)) return std::nullopt;
            largest = std::max({largest, dx, dy});
        }
    }
    return largest;
}

} // namespace kr
