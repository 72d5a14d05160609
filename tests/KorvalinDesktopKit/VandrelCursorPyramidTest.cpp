/*
 * Checks the geometry, colours and painting of VandrelCursorPyramid, whose apex is the hot spot
 * and projects to (0, 0). The geometry and colour tests set yaw, the morphs and trackRGB directly
 * and compare the results with numbers and formulas written out here. The painting tests run
 * draw() against two targets: a device that counts fills, and a 96 by 96 transparent image with
 * the hot spot at its middle, so that parts left of it or above it stay in the picture.
 */
#include "KorvalinDesktopKit/VandrelCursorPyramid.h"

#include "Views/QtTestApp.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace kr {
namespace {

// The base centre is at y 8, and a corner's own y is flattened to 0.36 of itself before project()
// runs. The resting corners 0 and 2 mirror each other about (0, 22), as 19.217 + 24.783 = 44, and
// 22 is 8 measured from the apex at y -14.
QPointF cornerPoint(const VandrelCursorPyramid& pyramid, int i) {
    const QPointF corner = pyramid.baseCorner(i);
    return pyramid.project(corner.x(), 8 - 0.36 * corner.y());
}

TEST(VandrelCursorPyramid, ANewPointerHasItsRestingCornersOrderAndTones) {
    const VandrelCursorPyramid pyramid;
    const QPointF expected[] = {
        {9.178, 19.217}, {-7.731, 18.696}, {-9.178, 24.783}, {7.731, 25.304}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(cornerPoint(pyramid, i).x(), expected[i].x(), 0.001) << i;
        EXPECT_NEAR(cornerPoint(pyramid, i).y(), expected[i].y(), 0.001) << i;
    }
    EXPECT_EQ(pyramid.faceOrder(), (std::array<int, 4>{2, 3, 1, 0}));
    const int tones[] = {3, 0, 0, 3};
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(pyramid.flatTone(f), tones[f]) << f;
}

TEST(VandrelCursorPyramid, TheApexStaysOnTheHotSpotAndTheMorphsMapAsTheyShould) {
    VandrelCursorPyramid pyramid;
    // Yaw 7.0 lies past a full turn of about 6.283, and the values between 0 and 1 catch a blend
    // that holds the apex only at its ends.
    for (double yaw : {0.0, 0.7, 2.0, 7.0})
        for (double morph : {0.0, 0.3, 1.0})
            for (double surface : {0.0, 0.5, 1.0}) {
                pyramid.yaw = yaw;
                pyramid.morph = morph;
                pyramid.surfaceMorph = surface;
                const QPointF apex = pyramid.project(0, -14);
                EXPECT_NEAR(apex.x(), 0, 1e-12);
                EXPECT_NEAR(apex.y(), 0, 1e-12);
            }

    // Starts again from the defaults, or the last yaw and morphs of the loop would enter the
    // result below.
    pyramid = {};
    pyramid.surfaceMorph = 1;
    const QPointF sheared = pyramid.project(5, 3);
    // The 17 is y measured from the apex, 3 + 14, so the point lands at (5.82, 16.64).
    EXPECT_NEAR(sheared.x(), 0.36 * 17 - 0.06 * 5, 1e-12);
    EXPECT_NEAR(sheared.y(), 1.9 * 5 + 0.42 * 17, 1e-12);

    pyramid = {};
    pyramid.morph = 1;
    // At full morph x is narrowed to 0.78 and the point is turned about the apex by -135 degrees:
    // (3.9, 17) lands near (9.26, -14.78).
    const double theta = -3 * std::numbers::pi / 4;
    const double x = 0.78 * 5, y = 3 + 14.0;
    const QPointF rotated = pyramid.project(5, 3);
    EXPECT_NEAR(rotated.x(), std::cos(theta) * x - std::sin(theta) * y, 1e-12);
    EXPECT_NEAR(rotated.y(), std::sin(theta) * x + std::cos(theta) * y, 1e-12);
}

TEST(VandrelCursorPyramid, ColoursFollowTheMorphsAndTheTrackColour) {
    VandrelCursorPyramid resting;
    VandrelCursorPyramid tinted = resting;
    tinted.trackRGB = {0.1, 0.9, 0.3};
    for (const auto& entry : VandrelCursorPyramid::builtInPalette)
        EXPECT_EQ(resting.color(entry, 1), tinted.color(entry, 1));

    // Gold at rest keeps 22 % of its distance from its luma.
    const double r = 1, g = 209 / 255.0, b = 77 / 255.0;
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const QColor gold = resting.color({255, 209, 77}, 0.5);
    // The luma is about 0.8206, so red falls from 1 to about 0.860 and blue rises from 0.302 to
    // about 0.706.
    EXPECT_NEAR(gold.redF(), luma + 0.22 * (r - luma), 1e-4);
    EXPECT_NEAR(gold.greenF(), luma + 0.22 * (g - luma), 1e-4);
    EXPECT_NEAR(gold.blueF(), luma + 0.22 * (b - luma), 1e-4);
    EXPECT_NEAR(gold.alphaF(), 0.5, 1e-4);

    // Over a black surface every tone becomes its lift.
    VandrelCursorPyramid black;
    black.surfaceMorph = 1;
    black.trackRGB = {0, 0, 0};
    const auto& palette = VandrelCursorPyramid::builtInPalette;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(black.color(palette[i], 1), QColor(Qt::black)) << i;
    const QColor brightest = black.color(palette[3], 1);
    for (float channel : {brightest.redF(), brightest.greenF(), brightest.blueF()})
        EXPECT_NEAR(channel, 0.25, 1e-4);
}

// Counts the fills that reach the paint device; a picture laid is one.
class CountingEngine final : public QPaintEngine {
public:
    // AllFeatures tells QPainter that the engine does everything itself, so shapes are handed over
    // as they are and not emulated, which could change the count.
    CountingEngine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPath(const QPainterPath&) override { ++fills; }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++fills; }
    void drawRects(const QRectF*, int) override { ++fills; }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        ++fills;
    }
    Type type() const override { return User; }
    int fills = 0;
};

class CountingDevice final : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &engine; }
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 96;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 32;
        }
    }
    // Mutable because paintEngine() is const and still has to hand out a non-const pointer.
    mutable CountingEngine engine;
};

TEST(VandrelCursorPyramid, EachFaceIsAFlatFillAndAtMostFourDitherFills) {
    test::qtApp();
    for (double morph : {0.0, 1.0}) {
        CountingDevice device;
        VandrelCursorPyramid pyramid;
        pyramid.morph = morph;
        {
            // The inner scope ends the painter before the count is read and before the device
            // goes.
            QPainter painter(&device);
            pyramid.draw(painter);
        }
        // Four flat fills leave at least four more for the dither. The ceiling is one flat and
        // four dither fills for each of the four faces, 20 in all.
        EXPECT_GE(device.engine.fills, 8);
        EXPECT_LE(device.engine.fills, 4 * 5);
    }
}

QImage drawn(const VandrelCursorPyramid& pyramid) {
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(48, 48);
    pyramid.draw(painter);
    return image;
}

// Uniting with a null box gives the other rectangle, so the first painted pixel starts the box and
// an empty picture returns a null one.
QRect paintedBox(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(VandrelCursorPyramid, PaintsItsShapeBelowTheHotSpotInItsFourTones) {
    test::qtApp();
    const VandrelCursorPyramid pyramid;
    const QImage image = drawn(pyramid);
    const QRect box = paintedBox(image).translated(-48, -48);
    // The bounds are the resting corners: 9.178 to either side and 25.304 below. QRect's right and
    // bottom name the last pixel inside, hence the + 1.
    EXPECT_NEAR(box.left(), -9.2, 1.0);
    EXPECT_NEAR(box.right() + 1, 9.2, 1.0);
    EXPECT_NEAR(box.top(), 0, 1.0);
    EXPECT_NEAR(box.bottom() + 1, 25.3, 1.0);

    std::vector<QRgb> tones;
    for (const auto& entry : VandrelCursorPyramid::builtInPalette)
        tones.push_back(pyramid.color(entry, 1).rgba());
    int opaque = 0, toned = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Partly covered edge pixels are blends, so only opaque ones can match a tone exactly.
            if (qAlpha(pixel) != 255) continue;
            ++opaque;
            toned += std::find(tones.begin(), tones.end(), pixel) != tones.end();
        }
    ASSERT_GT(opaque, 150);
    EXPECT_GT(toned, opaque * 9 / 10);

    VandrelCursorPyramid sliver;
    sliver.surfaceMorph = 1;
    const QRect tall = paintedBox(drawn(sliver)).translated(-48, -48);
    // At full surfaceMorph the shear tested above takes the base centre (0, 8) to (7.92, 9.24), so
    // the shape lies to the right of the hot spot.
    EXPECT_GT(tall.height(), 3 * tall.width());
    EXPECT_GE(tall.left(), 0);
}

TEST(VandrelCursorPyramid, AGlowLiesAroundTheShape) {
    test::qtApp();
    const VandrelCursorPyramid pyramid;
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.translate(48, 48);
        pyramid.draw(painter, VandrelGlow{5, QColor(255, 0, 0)});
    }
    const QImage bare = drawn(pyramid);
    const QRect plain = paintedBox(bare);
    const QRect glowing = paintedBox(image);
    EXPECT_TRUE(glowing.contains(plain));
    EXPECT_GT(glowing.width(), plain.width() + 6);
    // Left of the shape's leftmost corner only the red glow shows, fading outward.
    int row = plain.top();
    // Walks down the leftmost painted column to the row of that corner, so that the probes start
    // right beside the shape.
    while (row < plain.bottom() && qAlpha(bare.pixel(plain.left(), row)) == 0)
        ++row;
    const QRgb near = image.pixel(plain.left() - 2, row);
    const QRgb far = image.pixel(plain.left() - 7, row);
    EXPECT_GT(qAlpha(near), qAlpha(far));
    EXPECT_EQ(qGreen(near), 0);
}

} // namespace
} // namespace kr
