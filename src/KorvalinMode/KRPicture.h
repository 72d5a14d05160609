#pragma once

#include "KorvalinMode/KRImageBands.h"
#include "KorvalinMode/KRRect.h"

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <span>

namespace kr {

// A part of a frame kept in an image and laid onto every frame, drawn again
// only when its owner says it changed: what stands still costs one blit and
// allocates nothing. Main thread.
class KRPicture {
public:
    // Lays the picture of area onto the painter, whose transform is a
    // translation by whole pixels and the display's scale and whose opacity
    // is 1. When redraw is set, draw(QPainter&) draws it first, in the
    // painter's coordinates, onto a clear image. within: the rectangles of
    // the painter's clip, in device pixels, that do not overlap; none for
    // all of it.
    template <class Draw>
    void paint(QPainter& painter, const KRRect& area, double displayScale, bool redraw, Draw&& draw,
               std::span<const QRect> within = {}) {
        if (redraw) {
            QPainter over(&clear(area, displayScale));
            over.translate(-origin_);
            draw(over);
        }
        drawImageInBands(painter, origin_, image_, image_.rect(),
                         {within, painter.deviceTransform().map(origin_).toPoint()});
    }

private:
    // The image cleared for area, its origin on a whole pixel of the target.
    QImage& clear(const KRRect& area, double displayScale);

    QImage image_;
    QPointF origin_;
};

} // namespace kr
