#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <QRectF>
#include <QTransform>
#include <optional>

namespace kr {

// A glow of one colour around a widget's opaque parts, at a strength that may
// change with every frame. The glow's shape is blurred once and kept until the
// widget moves or changes size; a frame lays it down at its strength and
// paints the widget over it, as a drop shadow without offset would look. The widget's shape must
// not change otherwise. Main thread.
class KRGlow final : public QGraphicsEffect {
public:
    KRGlow(QColor colour, double radius, QObject* parent = nullptr);

    // 0: no glow; 1: the colour at its full opacity.
    void setStrength(double strength);
    double strength() const { return strength_; }

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    // Where the kept glow was made for: the painter's transform and the
    // widget's rectangle.
    struct Place {
        QTransform transform;
        QRectF source;
        bool operator==(const Place&) const = default;
    };

    void blur(const QPixmap& source);

    QColor colour_;
    double radius_;
    double strength_ = 0;
    QImage glow_;
    // Where the glow lies, in device pixels.
    QPoint glowAt_;
    std::optional<Place> madeFor_;
};

} // namespace kr
