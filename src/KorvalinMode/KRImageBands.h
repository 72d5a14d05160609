#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <span>

namespace kr {

// Draws the source rows of image with its top left at target, as
// QPainter::drawImage does, a band of rows at a time: the painter hands an
// image of more rows to its thread pool, and waking it every frame costs more
// than the drawing. Same pixels: each row is blended on its own either way.
void drawImageInBands(QPainter& painter, QPointF target, const QImage& image, QRect source);

inline void drawImageInBands(QPainter& painter, QPointF target, const QImage& image) {
    drawImageInBands(painter, target, image, image.rect());
}

// Where an image is laid only in part: the rectangles of the painter's clip,
// in device pixels, that do not overlap, and the device pixel of the image's
// top left. None: the image is laid whole.
struct KRImageWithin {
    std::span<const QRect> rects;
    QPoint imageAt;
};

// As above, only within those rectangles, each laid as an image of its own:
// under a clip of many rectangles side by side each row of a band becomes as
// many spans, and the painter hands so many spans to its thread pool too.
void drawImageInBands(QPainter& painter, QPointF target, const QImage& image, QRect source,
                      const KRImageWithin& within);

} // namespace kr
