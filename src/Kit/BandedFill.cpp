/*
 * Walks down the rectangle in strips whose height follows from the painter's vertical scale.
 */
#include "Kit/BandedFill.h"

#include <QPainter>
#include <algorithm>

namespace kr {

namespace {

constexpr double kBandRows = 64;

} // namespace

void fillInBands(QPainter& painter, const QRectF& rect, const QColor& colour) {
    const double scale = painter.deviceTransform().m22();
    // At a scale of 2 a band is 32 units high.
    const double band = kBandRows / (scale > 0 ? scale : 1);
    for (double top = rect.top(); top < rect.bottom(); top += band)
        painter.fillRect(
            QRectF(rect.left(), top, rect.width(), std::min(band, rect.bottom() - top)), colour);
}

} // namespace kr
