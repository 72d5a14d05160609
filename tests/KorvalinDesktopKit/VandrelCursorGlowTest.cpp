#include "KorvalinDesktopKit/VandrelCursorGlow.h"

#include "Views/QtTestApp.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <utility>

namespace kr {
namespace {

// A glow around a square centred in its picture, at the picture's scale.
QImage glowAroundSquare(double blur, double scale) {
    constexpr int kSide = 64;
    QImage image(static_cast<int>(kSide * scale), static_cast<int>(kSide * scale),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QPainterPath square;
    square.addRect(24, 24, 16, 16);
    drawVandrelGlow(painter, square, VandrelGlow{blur, QColor(255, 0, 0)});
    return image;
}

// The halo is the square's alpha blurred the same way in every direction: it
// mirrors across both axes, reaches equally far on all four sides, and fades
// from the square's edge outward.
TEST(VandrelCursorGlow, TheHaloSpreadsEvenlyAroundTheShape) {
    test::qtApp();
    for (const auto& [blur, scale] : {std::pair{3.0, 1.0}, {5.0, 1.0}, {5.0, 2.0}, {3.0, 1.5}}) {
        const QImage image = glowAroundSquare(blur, scale);
        const int n = image.width();
        int worst = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int a = qAlpha(image.pixel(x, y));
                worst = std::max({worst, std::abs(a - qAlpha(image.pixel(n - 1 - x, y))),
                                  std::abs(a - qAlpha(image.pixel(x, n - 1 - y))),
                                  std::abs(a - qAlpha(image.pixel(y, x)))});
            }
        EXPECT_LE(worst, 1) << "blur " << blur << " at scale " << scale;

        const int middle = n / 2;
        const int edge = static_cast<int>(24 * scale); // the square's left edge, in pixels
        EXPECT_GT(qAlpha(image.pixel(edge - 1, middle)), qAlpha(image.pixel(edge - 3, middle)));
        // Three standard deviations out the halo is all but gone.
        const int reach = static_cast<int>(1.5 * blur * scale) + 2;
        EXPECT_GT(qAlpha(image.pixel(edge - 1, middle)), 0);
        EXPECT_LE(qAlpha(image.pixel(edge - reach, middle)), 2)
            << "blur " << blur << " at scale " << scale;
    }
}

} // namespace
} // namespace kr
