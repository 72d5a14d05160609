#include "KorvalinMode/KRGlow.h"

#include "Views/QtTestApp.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace kr {
namespace {

constexpr QColor kGlow{126, 183, 255};
constexpr QColor kGround{32, 48, 64};
constexpr double kRadius = 10;

// A ring and a bar: opaque, translucent and clear parts.
class Shape final : public QWidget {
public:
    Shape() { setFixedSize(90, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(200, 220, 255), 5));
        painter.drawEllipse(QRectF(8, 6, 28, 28));
        painter.fillRect(QRectF(50.5, 12, 30, 14), QColor(255, 255, 255, 140));
    }
};

// The shape in the middle of a window, rendered at scale with the effect on it.
QImage rendered(QGraphicsEffect* effect, double scale, int times) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* shape = new Shape;
    shape->setGraphicsEffect(effect);
    layout->addWidget(shape);
    window.resize(200, 80);
    layout->activate();
    QCoreApplication::processEvents();
    QImage image(QSize(200, 80) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    for (int n = 0; n < times; ++n) {
        image.fill(kGround);
        window.render(&image, {}, {}, QWidget::DrawChildren);
    }
    return image;
}

int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

// The kept glow looks as a drop shadow without offset of the colour at that
// opacity, made anew for every paint, looks: at the first paint and from the
// kept glow, at both scales, with no glow at all at strength 0.
TEST(KRGlowTest, LooksAsADropShadowOfTheColourAtItsStrength) {
    test::qtApp();
    for (const double scale : {1.0, 2.0}) {
        for (const double strength : {0.0, 0.25, 1.0}) {
            auto* shadow = new QGraphicsDropShadowEffect;
            shadow->setOffset(0, 0);
            shadow->setBlurRadius(kRadius);
            QColor colour = kGlow;
            colour.setAlphaF(static_cast<float>(strength));
            shadow->setColor(colour);
            auto* glow = new KRGlow(kGlow, kRadius);
            glow->setStrength(strength);
            const QImage want = rendered(shadow, scale, 1);
            EXPECT_LE(largestDifference(rendered(glow, scale, 2), want), 2)
                << "scale " << scale << ", strength " << strength;
        }
    }
}

} // namespace
} // namespace kr
