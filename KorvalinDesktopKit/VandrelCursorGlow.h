#pragma once

#include <QColor>
#include <QPainterPath>

class QPainter;

namespace kr {

// A soft coloured halo around a shape (QPainter has no shadows).
struct VandrelGlow {
    double blur = 3;
    QColor color;
};

// Paints the glow of the silhouette: the shape's alpha blurred and tinted.
void drawVandrelGlow(QPainter& painter, const QPainterPath& silhouette, const VandrelGlow& glow);

} // namespace kr
