#include "KorvalinMode/KRImageBands.h"

#include "Views/QtTestApp.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <gtest/gtest.h>
#include <vector>

namespace kr {
namespace {

// A picture added onto a coloured ground under a clip of many rectangles side
// by side, as the stage's changed tiles make one, at a pixel ratio.
QImage laid(double ratio, const std::vector<QRect>& clip, bool within) {
    test::qtApp();
    QImage target(QSize(240, 48) * ratio, QImage::Format_RGB32);
    target.setDevicePixelRatio(ratio);
    target.fill(QColor(20, 25, 32));
    QImage picture(QSize(200, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba((x * 7) % 200, (y * 11) % 200, (x + y) % 200, 220));
    QPainter painter(&target);
    QRegion region;
    for (const QRect& r : clip)
        region += r;
    painter.setClipRegion(region);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    const QPointF at(13, 5);
    std::vector<QRect> pixels;
    for (const QRect& r : region)
        pixels.push_back(painter.deviceTransform().mapRect(r));
    const QPoint imageAt = painter.deviceTransform().map(at).toPoint();
    drawImageInBands(painter, at, picture, picture.rect(),
                     {within ? std::span<const QRect>(pixels) : std::span<const QRect>(), imageAt});
    painter.end();
    return target;
}

// Laid rectangle by rectangle or whole under the clip, the same pixels: none
// added twice, none left out, whether few or many rectangles share a row.
TEST(KRImageBandsTest, LaidWithinTheClipsRectanglesAsWholeUnderTheClip) {
    std::vector<QRect> many;
    for (int x = 0; x < 240; x += 8)
        many.emplace_back(x, (x / 8) % 3, 6, 30 + (x / 8) % 7);
    many.emplace_back(0, 36, 240, 10);
    const std::vector<QRect> few{{10, 0, 50, 48}, {100, 10, 30, 20}};
    for (const double ratio : {1.0, 2.0})
        for (const auto& clip : {many, few})
            EXPECT_EQ(laid(ratio, clip, true), laid(ratio, clip, false))
                << "ratio " << ratio << ", " << clip.size() << " rectangles";
}

} // namespace
} // namespace kr
