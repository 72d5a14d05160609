#include "KorvalinMode/KRLaneLayer.h"

#include <QRectF>

namespace kr {

namespace {

// Room around the lane for what reaches past it: the label's glyphs and the
// loop markers at the tape's edges.
constexpr double kMargin = 2;

} // namespace

QImage& KRLaneLayer::clear(const Key& key) {
    const double scale = key.displayScale > 0 ? key.displayScale : 1;
    const QRectF area = QRectF(key.lane.x, key.lane.y, key.lane.width, key.lane.height)
                            .adjusted(-kMargin, -kMargin, kMargin, kMargin);
    const QRect pixels = QRectF(area.topLeft() * scale, area.bottomRight() * scale).toAlignedRect();
    origin_ = QPointF(pixels.topLeft()) / scale;
    if (image_.size() != pixels.size() || image_.devicePixelRatio() != scale) {
        image_ = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(scale);
    }
    image_.fill(Qt::transparent);
    return image_;
}

} // namespace kr
