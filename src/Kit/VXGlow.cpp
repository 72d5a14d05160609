/*
 * Paints a soft halo by stacking filled rectangles whose light adds up, then restores the
 * painter's state.
 */
#include "Kit/VXGlow.h"

#include "Theme/VX.h"

#include <QPainter>

namespace kr {

void vxGlow(QPainter& painter, const QRectF& rect, const QColor& color, double radius, float amount,
            int layers) {
    if (!(amount > 0.01f) || layers <= 0) return;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (int i = 1; i <= layers; ++i) {
        // With 4 layers the first gets opacity amount × 0.165, and the last, at f = 1, gets 0.
        const double f = double(i) / layers;
        const double grow = f * radius;
        painter.fillRect(rect.adjusted(-grow, -grow, grow, grow),
                         VX::withOpacity(color, amount * 0.22 * (1 - f)));
    }
    painter.restore();
}

} // namespace kr
