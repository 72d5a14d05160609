/*
 * Tests the turning gem from its arithmetic up to the finished widget, and the blur helper beside
 * it. The first tests check poses, spin, rectangles, faces and dither cells as plain numbers. The
 * next ones paint with the static draw function and compare pictures, using the gem's symmetry or
 * a second way of painting as the reference. The view tests then compare a widget's picture with a
 * direct draw of the pose it should show, driving time through a manual clock and motion through
 * the reduce motion setting.
 */
#include "Kit/GaussianBlur.h"
#include "Kit/ManualFrameClock.h"
#include "Kit/ReduceMotion.h"
#include "Kit/RenderToImage.h"
#include "Kit/VXDiamond.h"
#include "Views/QtTestApp.h"
#include "support/ScopedDefaults.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace kr {
namespace {

using Pose = VXDiamond::Pose;
constexpr double kDiamondNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDiamondInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;
const QColor kTint(80, 200, 255);

TEST(VXDiamond, Constants) {
    // The light is a unit vector: the squares of its parts, about 0.177, 0.559 and 0.264, add up
    // to 1.
    EXPECT_NEAR(VXDiamond::light().x, -0.4205423821643979, 1e-15);
    EXPECT_NEAR(VXDiamond::light().y, 0.7476309016255963, 1e-15);
    EXPECT_NEAR(VXDiamond::light().z, 0.5139962448675974, 1e-15);
    // Thresholds have the form (n + 0.5) / 16, which binary fractions hold exactly, so they are
    // compared without a tolerance.
    EXPECT_EQ(VXDiamond::bayer()[0], 0.5 / 16);
    EXPECT_EQ(VXDiamond::bayer()[5], 4.5 / 16);
    EXPECT_EQ(VXDiamond::bayer()[12], 15.5 / 16);
    EXPECT_EQ(VXDiamond::bayer()[15], 5.5 / 16);
    // The tones run from the darkest at index 0 to the one with white at index 3. Index 2 has
    // neither black nor white.
    EXPECT_EQ(VXDiamond::tones()[0].black, 0.74);
    EXPECT_EQ(VXDiamond::tones()[1].black, 0.44);
    EXPECT_EQ(VXDiamond::tones()[2].black + VXDiamond::tones()[2].white, 0);
    EXPECT_EQ(VXDiamond::tones()[3].white, 0.42);
    EXPECT_NEAR(VXDiamond::tips().top, 0.9760766266986571, 1e-15);
    EXPECT_NEAR(VXDiamond::tips().bot, 1.1331090355479274, 1e-15);
    EXPECT_NEAR(VXDiamond::tipOffset(), 0.026302928482252772, 1e-16);
}

TEST(VXDiamond, PoseClampsEachFieldOrFallsBackToRest) {
    struct Case {
        Pose given, expected;
    };
    // A field that is not finite falls back to its rest value (0.55, 0, 1, 1 and 1 in field
    // order), not to an end of its range. Finite values are limited, the second field to -1 ... 1,
    // the third to 0 ... 3, the fourth to 0.5 ... 1.35 and the fifth to 0.5 ... 1.4, while a
    // finite spin such as -9 is kept.
    const Case cases[] = {
        {{kDiamondNaN, 5, -1, 2, 0.1}, {0.55, 1, 0, 1.35, 0.5}},
        {{kDiamondInf, kDiamondNaN, kDiamondInf, -kDiamondInf, kDiamondNaN}, {0.55, 0, 1, 1, 1}},
        {{-9, -3, 7, 0.2, 3}, {-9, -1, 3, 0.5, 1.4}},
        {{1.5, 0.25, 2, 0.8, 1.2}, {1.5, 0.25, 2, 0.8, 1.2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.given.clamped(), c.expected) << c.given.spin;
}

TEST(VXDiamond, SpinAdvancesAtMostATenthOfASecond) {
    VXDiamond::Spin spin;
    // The 0.5 s count as 0.1 s, and the phase grows by 2π × dt × rate / period = 2π × 0.1 × 1 / 2
    // = 0.1π.
    spin.advance(0.5, 1, 2);
    EXPECT_NEAR(spin.phase, 0.1 * kPi, 1e-15);
    struct Case {
        double dt, rate, period;
    };
    // An infinite step is ignored rather than cut to 0.1 s, and so is a period of 0, which would
    // divide by zero.
    const Case ignored[] = {{0, 1, 2},
                            {-1, 1, 2},
                            {kDiamondInf, 1, 2},
                            {kDiamondNaN, 1, 2},
                            {0.1, kDiamondNaN, 2},
                            {0.1, kDiamondInf, 2},
                            {0.1, 1, 0},
                            {0.1, 1, kDiamondNaN}};
    for (const Case& c : ignored) {
        VXDiamond::Spin same{1.0};
        same.advance(c.dt, c.rate, c.period);
        EXPECT_EQ(same.phase, 1.0) << c.dt << " " << c.rate << " " << c.period;
    }
    VXDiamond::Spin backwards;
    // Each step is a ninth of a turn, so a hundred of them pass eleven whole turns. The wrapped
    // phase keeps the sign of its direction.
    for (int i = 0; i < 100; ++i) {
        backwards.advance(0.1, -1, 0.9);
        EXPECT_LT(backwards.phase, 0);
        EXPECT_GT(backwards.phase, -2 * kPi);
    }
}

// The expected figures are written with four decimals, hence the tolerance.
void expectRect(const QRectF& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x(), x, 1e-4);
    EXPECT_NEAR(r.y(), y, 1e-4);
    EXPECT_NEAR(r.width(), w, 1e-4);
    EXPECT_NEAR(r.height(), h, 1e-4);
}

TEST(VXDiamond, FrameAndArrivalRect) {
    expectRect(VXDiamond::frame({100, 100}, 20, 0), 85.8473, 86.8011, 28.3055, 28.3055);
    // With 2 as the last argument the corner is rounded, 85.8473 to 86 and 86.8011 to 87, while
    // the size stays as it was.
    expectRect(VXDiamond::frame({100, 100}, 20, 2), 86, 87, 28.3055, 28.3055);
    // A size of 0, or a size or centre that is not finite, gives a null rectangle.
    EXPECT_TRUE(VXDiamond::frame({100, 100}, 0, 0).isNull());
    EXPECT_TRUE(VXDiamond::frame({100, 100}, kDiamondNaN, 0).isNull());
    EXPECT_TRUE(VXDiamond::frame({kDiamondNaN, 100}, 20, 0).isNull());
    EXPECT_TRUE(VXDiamond::frame({100, kDiamondInf}, 20, 2).isNull());
    // The result reaches past the given rectangle on all four sides: 132.52 wide around the same
    // middle at 50, and from about -33.1 down to 126.4.
    expectRect(VXDiamond::arrivalRect({0, 0, 100, 100}), -16.26, -33.1121, 132.52, 159.4848);
}

TEST(VXDiamond, FacesTowardTheViewerRepeatEverySixthOfATurn) {
    for (int i = 0; i < 120; ++i) {
        // Steps of 3 degrees from -π on, so negative spins are covered as well.
        const double spin = 2 * kPi * i / 120 - kPi;
        const auto faces = VXDiamond::visibleFaces(spin);
        EXPECT_TRUE(faces.size() == 6 || faces.size() == 7) << spin;
        for (size_t f = 0; f < faces.size(); ++f) {
            EXPECT_GT(faces[f].normal.z, 0);
            if (f > 0) {
                // The faces come in order of rising depth; equal depths are allowed.
                EXPECT_LE(faces[f - 1].depth, faces[f].depth);
            }
        }
        // The same triangles (faces of equal depth may swap places) in the same tones.
        const auto turned = VXDiamond::visibleFaces(spin + kPi / 3);
        ASSERT_EQ(turned.size(), faces.size());
        for (const auto& face : faces) {
            auto centroid = [](const VXDiamond::Face& f) {
                // The sum of the corners is three times the centroid, which serves just as well
                // for finding the matching face.
                return QPointF(f.pts[0].x + f.pts[1].x + f.pts[2].x,
                               f.pts[0].y + f.pts[1].y + f.pts[2].y);
            };
            auto match = std::find_if(turned.begin(), turned.end(), [&](const auto& other) {
                const QPointF d = centroid(other) - centroid(face);
                return std::abs(d.x()) + std::abs(d.y()) < 1e-9 &&
                       std::abs(other.depth - face.depth) < 1e-12;
            });
            ASSERT_NE(match, turned.end()) << spin;
            const auto a = VXDiamond::toneOf(face.normal);
            const auto b = VXDiamond::toneOf(match->normal);
            EXPECT_EQ(a.level, b.level);
            EXPECT_NEAR(a.frac, b.frac, 1e-12);
        }
    }
    // A face turned from the light is still at 0.1 of the way up.
    EXPECT_EQ(VXDiamond::toneOf({0, -1, 0}).level, 0);
    // Four tones have three steps between them, so 0.1 of the way up is 0.1 × 3 = 0.3 of the first
    // step.
    EXPECT_NEAR(VXDiamond::toneOf({0, -1, 0}).frac, 0.3, 1e-12);
    // Even a face turned straight at the light stops at level 2, which leaves tone 3 above it.
    EXPECT_EQ(VXDiamond::toneOf(VXDiamond::light()).level, 2) << "capped below the top";
}

TEST(VXDiamond, DitherCellsFollowTheBayerThresholds) {
    const QRectF bounds(-8, -8, 16, 16); // 8 × 8 cells of 2, across the origin
    auto cellCount = [](const std::vector<QRectF>& runs, double px) {
        // Neighbouring cells of a row may be merged into one run, so cells are counted by area and
        // not by rectangles.
        double area = 0;
        for (const QRectF& r : runs)
            area += r.width() * r.height();
        return std::lround(area / (px * px));
    };
    auto contains = [](const std::vector<QRectF>& runs, QPointF p) {
        return std::any_of(runs.begin(), runs.end(),
                           [&](const QRectF& r) { return r.contains(p); });
    };
    EXPECT_TRUE(VXDiamond::ditherCells(bounds, 2, 0.02).empty());
    EXPECT_EQ(cellCount(VXDiamond::ditherCells(bounds, 2, 0.03), 2), 0) << "lowest is 0.5/16";
    // The 8 × 8 cells hold the 4 × 4 pattern four times, so each threshold passed adds 4 cells:
    // 0.04 passes one, 0.5 passes eight for 32 cells, and 0.999 passes all sixteen.
    EXPECT_EQ(cellCount(VXDiamond::ditherCells(bounds, 2, 0.04), 2), 4);
    EXPECT_EQ(cellCount(VXDiamond::ditherCells(bounds, 2, 0.5), 2), 32);
    EXPECT_EQ(cellCount(VXDiamond::ditherCells(bounds, 2, 0.999), 2), 64);
    // Negative cells continue the pattern: cell (-4, -4) is like (0, 0).
    const auto first = VXDiamond::ditherCells(bounds, 2, 0.04);
    // The points are cell centres, (-7, -7) for cell (-4, -4) and (3, 1) for cell (1, 0), so no
    // edge shared by two cells can decide the answer.
    EXPECT_TRUE(contains(first, QPointF(-7, -7)));
    EXPECT_TRUE(contains(first, QPointF(1, 1)));
    EXPECT_FALSE(contains(first, QPointF(3, 1)));
    const auto full = VXDiamond::ditherCells(bounds, 2, 0.999);
    EXPECT_EQ(full.size(), 8u) << "one run per row";
}

QImage drawn(QSize size, double spin, bool floor, double halo, bool radial, double bob = 0) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The canvas starts transparent, so a pixel with alpha was painted by draw.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    VXDiamond::draw(painter, size, spin, bob, kTint, floor, halo, 1, 1, 0, std::nullopt, radial);
    return image;
}

// The painted columns' span in the rows [top, bottom).
std::pair<int, int> paintedColumns(const QImage& image, int top, int bottom) {
    // These start values survive when no pixel is more than half opaque, so a negative right side
    // means that no column was found.
    int left = image.width(), right = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

TEST(VXDiamond, WideCanvasSizesByHeightAndCentresTheAxis) {
    const QImage image = drawn(QSize(200, 100), 0, true, 0, true);
    // The rows from 80 on are left out because the floor shadow lies there, and the halo is off,
    // so the gem alone sets the span.
    const auto [left, right] = paintedColumns(image, 0, 80);
    // Both columns belong to the span, so its middle needs the + 1: columns 99 and 100 meet at
    // 100.
    EXPECT_NEAR((left + right + 1) / 2.0, 100, 1.0) << "axis at the middle";
    // Gem size 100: the girdle spans 2 × 0.66 × 33.5 points, about 44 wide.
    EXPECT_NEAR(right + 1 - left, 2 * 0.66 * 33.5, 3);
    // The floor shadow: centred at 0.86 of the height.
    auto alpha = [&](int y) { return qAlpha(image.pixel(100, y)); };
    EXPECT_GT(alpha(86), 0);
    EXPECT_EQ(alpha(84), alpha(88));
    EXPECT_EQ(alpha(92), 0);
    EXPECT_EQ(alpha(99), 0);
}

// A gem at a painter offset of whole pixels, on the device's pixel grid; a
// tiny shear takes it off the grid.
QImage atOffset(double side, double ratio, double spin, QPointF offset, double shear = 0) {
    // Eight points more than the gem leave room for the offsets. The image has ratio pixels per
    // point, so the painter can work in points.
    const int pixels = int(std::ceil((side + 8) * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(20, 20, 30));
    QPainter painter(&image);
    painter.translate(offset);
    // A shear of 1e-6 moves a point 90 further down by only 0.00009, too little to change the
    // picture by itself.
    painter.shear(shear, 0);
    VXDiamond::draw(painter, QSizeF(side, side), spin, 0.4, kTint, false, 1, 1, 1, ratio,
                    std::nullopt, true);
    return image;
}

// How many pixels of a differ in a channel from b's pixel `shift` further by
// more than `levels`.
int pixelsApart(const QImage& a, const QImage& b, int levels, QPoint shift = {}) {
    int apart = 0;
    // The loops are bounded by b after the shift, so a must be at least as large as b.
    for (int y = 0; y + shift.y() < b.height(); ++y)
        for (int x = 0; x + shift.x() < b.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x + shift.x(), y + shift.y());
            // A pixel counts once, by the largest of its four channel differences.
            apart +=
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))}) > levels;
        }
    return apart;
}

TEST(VXDiamond, ADitherOnThePixelGridIsLaidAsItsCells) {
    // Gems whose faces span several bands of rows, at pixel ratios 1 and 2.
    for (double ratio : {1.0, 2.0})
        for (double side : {19.0, 48.0, 90.0})
            for (double spin : {0.0, 0.4, 0.8}) {
                const QString at =
                    QString("ratio %1, side %2, spin %3").arg(ratio).arg(side).arg(spin);
                const QImage onGrid = atOffset(side, ratio, spin, {3, 2});
                // Off the grid each cell is cut from its face one by one.
                const QImage cut = atOffset(side, ratio, spin, {3, 2}, 1e-6);
                // The two ways of painting may round a face's edge differently, so up to two
                // pixels may be more than 4 levels apart.
                EXPECT_LE(pixelsApart(onGrid, cut, 4), 2) << at.toStdString();
                // The cells stand on the painter's origin: a gem moved by a
                // whole point is the same picture a point further.
                const QImage moved = atOffset(side, ratio, spin, {4, 3});
                // One point is ratio pixels, so at ratio 2 the moved gem is compared two pixels
                // further right and down, and there it must match exactly.
                const int step = int(ratio);
                EXPECT_EQ(pixelsApart(onGrid, moved, 0, {step, step}), 0) << at.toStdString();
            }
}

// One level per channel is left for rounding when the same picture is reached from another spin.
bool withinOneLevel(const QImage& a, const QImage& b) {
    return pixelsApart(a, b, 1) == 0;
}

TEST(VXDiamond, PictureRepeatsEverySixthOfATurn) {
    for (double spin : {0.0, 0.55, 2.0})
        EXPECT_TRUE(withinOneLevel(drawn(QSize(96, 96), spin, false, 1, true),
                                   drawn(QSize(96, 96), spin + kPi / 3, false, 1, true)))
            << spin;
    // 0.3 is not a sixth of a turn, so these two must differ. That shows the comparison can tell
    // spins apart.
    EXPECT_FALSE(withinOneLevel(drawn(QSize(96, 96), 0.0, false, 1, true),
                                drawn(QSize(96, 96), 0.3, false, 1, true)));
}

TEST(VXDiamond, NothingSensibleToPaintPaintsNothing) {
    // One side of 0 is enough for nothing to be painted, whatever the other side is.
    for (QSize size : {QSize(0, 50), QSize(50, 0)}) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        VXDiamond::draw(painter, size, 0, 0, kTint, true, 1, 1, 1, 2, std::nullopt, false);
        painter.end();
        EXPECT_TRUE(paintedColumns(image, 0, 64).second < 0);
    }
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // The image is not looked at afterwards; with an infinite size the call only has to come back.
    VXDiamond::draw(painter, QSizeF(kDiamondInf, kDiamondInf), 0, 0, kTint, true, 1, 1, kDiamondNaN,
                    2, std::nullopt,
                    false); // returns at once
}

TEST(GaussianBlur, SpreadsAPointEvenlyAndKeepsItsWeight) {
    QImage dot(21, 21, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    dot.setPixel(10, 10, qRgba(255, 255, 255, 255));
    QImage big(21, 21, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    for (int y = 5; y < 16; ++y)
        for (int x = 5; x < 16; ++x)
            big.setPixel(x, y, qRgba(200, 100, 0, 200));
    const QImage soft = gaussianBlurred(big, 1.5);
    long before = 0, after = 0;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            before += qAlpha(big.pixel(x, y));
            after += qAlpha(soft.pixel(x, y));
        }
    // The block ends five pixels short of each border, so a blur of 1.5 loses almost nothing
    // outside the image and the alpha sum stays within 1 percent.
    EXPECT_NEAR(double(after), double(before), before * 0.01);
    // Columns 7 and 13 lie three to either side of the block's centre at 10, and so do the rows in
    // the next check.
    EXPECT_EQ(soft.pixel(7, 10), soft.pixel(13, 10));
    EXPECT_EQ(soft.pixel(10, 7), soft.pixel(10, 13));
    // Column 4 is just outside the block and gains some alpha; column 5 is the block's first and
    // gives some away.
    EXPECT_GT(qAlpha(soft.pixel(4, 10)), 0);
    EXPECT_LT(qAlpha(soft.pixel(5, 10)), 200);
    EXPECT_EQ(gaussianBlurred(dot, 0), dot);
}

// Compares a widget's picture with a direct draw of the pose it should show. Both use 64 × 64, the
// same tint and the floor, so the images can be required to be equal to the pixel.
class DiamondViewTest : public testing::Test {
protected:
    QImage render(VXDiamond& view) { return renderToImage(view, QSize(64, 64)); }
    QImage drawnAt(Pose pose, bool radial) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        VXDiamond::draw(painter, QSizeF(64, 64), pose.spin, pose.bob, kTint, true, pose.halo,
                        pose.haloSize, pose.breath, 0, std::nullopt, radial);
        return image;
    }

    // Qt needs its application object before a widget is made. The clock is a fixture member and
    // so outlives the views, which are locals of the tests.
    QApplication& app = test::qtApp();
    test::ScopedDefaults defaults;
    ManualFrameClock clock;
};

TEST_F(DiamondViewTest, AGivenPoseIsPaintedClampedWithTheRadialHalo) {
    // Clamped, this is {1.0, 1, 2, 1.2, 1.4}. The given pose keeps the view still although its
    // period of 3 is usable.
    const Pose wild{1.0, 4, 2, 1.2, 9};
    VXDiamond view(kTint, 3, true, wild, clock);
    view.show();
    EXPECT_FALSE(view.animating());
    EXPECT_EQ(render(view), drawnAt(wild.clamped(), true));
    // The setting reaches a view that is already shown and overrides even a given pose, but the
    // halo stays radial.
    defaults.defaults().set(kReduceMotionKey, true);
    EXPECT_EQ(render(view), drawnAt(Pose{}, true)) << "the rest pose under reduce motion";
}

TEST_F(DiamondViewTest, StillUnderReduceMotionOrWithoutAPeriod) {
    defaults.defaults().set(kReduceMotionKey, true);
    VXDiamond still(kTint, 3, true, std::nullopt, clock);
    still.show();
    EXPECT_FALSE(still.animating());
    EXPECT_EQ(render(still), drawnAt(Pose{}, false));
    // Motion is allowed again, so only the unusable period can keep these views still.
    defaults.defaults().set(kReduceMotionKey, false);
    for (double period : {0.0, -2.0, kDiamondNaN, kDiamondInf}) {
        VXDiamond broken(kTint, period, true, std::nullopt, clock);
        broken.show();
        EXPECT_FALSE(broken.animating()) << period;
        EXPECT_EQ(render(broken), drawnAt(Pose{}, false)) << period;
    }
}

TEST_F(DiamondViewTest, TurnsAndBobsFromTheWallClockInStep) {
    VXDiamond a(kTint, 4, true, std::nullopt, clock), b(kTint, 4, true, std::nullopt, clock);
    a.show();
    b.show();
    EXPECT_TRUE(a.animating());
    // The spin is the fraction of t / 4 as part of a turn: 800000001.3 / 4 = 200000000.325, so
    // 0.325 of a turn. The bob swings with a period of its own, 2.2 s.
    const double t = 800'000'001.3;
    clock.tick(5, 1 / 60.0, t);
    Pose expected;
    expected.spin = 2 * kPi * (t / 4 - std::trunc(t / 4));
    expected.bob = std::sin(2 * kPi * t / 2.2);
    const QImage first = render(a);
    EXPECT_EQ(first, drawnAt(expected, false));
    EXPECT_EQ(render(b), first) << "same period, same clock, same picture";
    // A quarter of a second is a sixteenth of a turn, not a multiple of the sixth at which the
    // picture repeats, so the image must change.
    clock.advance(0.25);
    EXPECT_NE(render(a), first);
    // Both views run on the one clock, which must have stopped once neither is shown.
    a.hide();
    b.hide();
    EXPECT_FALSE(clock.isRunning());
}

} // namespace
} // namespace kr
