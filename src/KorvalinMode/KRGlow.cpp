#include "KorvalinMode/KRGlow.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>

// Qt's own blur, the one its drop shadow uses; exported by Qt Widgets.
void qt_blurImage(QPainter* painter, QImage& image, qreal radius, bool quality, bool alphaOnly,
                  int transposed = 0);

namespace kr {

KRGlow::KRGlow(QColor colour, double radius, QObject* parent)
    : QGraphicsEffect(parent), colour_(colour), radius_(radius) {
}

void KRGlow::setStrength(double strength) {
    strength_ = strength;
    update();
}

QRectF KRGlow::boundingRectFor(const QRectF& rect) const {
    return rect.adjusted(-radius_, -radius_, radius_, radius_);
}

// The source is drawn directly, as the widget paints itself; only the glow's
// shape needs it in a pixmap, and grabbing one walks the whole window's widgets
// in every frame.
void KRGlow::draw(QPainter* painter) {
    const QTransform world = painter->worldTransform();
    const Place place{world, sourceBoundingRect(Qt::LogicalCoordinates)};
    if (madeFor_ != place) {
        const QPixmap source =
            sourcePixmap(Qt::DeviceCoordinates, &glowAt_, PadToEffectiveBoundingRect);
        if (source.isNull()) return;
        blur(source);
        madeFor_ = place;
    }
    if (strength_ > 0) {
        const double opacity = painter->opacity();
        painter->setWorldTransform(QTransform());
        painter->setOpacity(opacity * std::min(strength_, 1.0));
        painter->drawImage(glowAt_, glow_);
        painter->setOpacity(opacity);
        painter->setWorldTransform(world);
    }
    drawSource(painter);
}

// The source's alpha blurred and filled with the colour, as a drop shadow
// without offset is made.
void KRGlow::blur(const QPixmap& source) {
    QImage shape(source.size(), QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(source.devicePixelRatio());
    shape.fill(0);
    QPainter onShape(&shape);
    onShape.setCompositionMode(QPainter::CompositionMode_Source);
    onShape.drawPixmap(0, 0, source);
    onShape.end();

    glow_ = QImage(shape.size(), QImage::Format_ARGB32_Premultiplied);
    glow_.setDevicePixelRatio(source.devicePixelRatio());
    glow_.fill(0);
    QPainter onGlow(&glow_);
    qt_blurImage(&onGlow, shape, radius_, false, true);
    onGlow.end();
    onGlow.begin(&glow_);
    onGlow.setCompositionMode(QPainter::CompositionMode_SourceIn);
    onGlow.fillRect(glow_.rect(), colour_);
}

} // namespace kr
