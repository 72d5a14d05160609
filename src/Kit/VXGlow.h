#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kr {

// Adds a glow around the rectangle: `layers` growing rectangles, out to
// `radius`, fainter outward. Nothing at an amount of 0.01 or less.
void vxGlow(QPainter& painter, const QRectF& rect, const QColor& color, double radius, float amount,
            int layers);

} // namespace kr
