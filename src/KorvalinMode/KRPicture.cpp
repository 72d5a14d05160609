/*
 * Readies a transparent image for an area, reusing the old one while size and scale match.
 */
#include "KorvalinMode/KRPicture.h"

#include <QRectF>

namespace kr {

QImage& KRPicture::clear(const KRRect& area, double displayScale) {
    const double scale = displayScale > 0 ? displayScale : 1;
    const QRectF points(area.x, area.y, area.width, area.height);
    // Rounds outward: at scale 1.5, x from 1 to 3 becomes 1.5 to 4.5, then pixels 1 to 5.
    const QRect pixels =
        QRectF(points.topLeft() * scale, points.bottomRight() * scale).toAlignedRect();
    origin_ = QPointF(pixels.topLeft()) / scale;
    if (image_.size() != pixels.size() || image_.devicePixelRatio() != scale) {
        image_ = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(scale);
    }
    image_.fill(Qt::transparent);
    return image_;
}

} // namespace kr
