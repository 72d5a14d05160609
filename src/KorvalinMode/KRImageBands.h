#pragma once

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRect>

namespace kr {

// Draws the source rows of image with its top left at target, as
// QPainter::drawImage does, a band of rows at a time: the painter hands an
// image of more rows to its thread pool, and waking it every frame costs more
// than the drawing. Same pixels: each row is blended on its own either way.
void drawImageInBands(QPainter& painter, QPointF target, const QImage& image, QRect source);

inline void drawImageInBands(QPainter& painter, QPointF target, const QImage& image) {
    drawImageInBands(painter, target, image, image.rect());
}

} // namespace kr
