/*
 * Holds KRAdditiveTriangles to what QPainter makes of the same triangles with antialiasing and
 * plus blending. Both ways of painting share one signature, so paintOnBlack() can run either under
 * the same pixel ratio, transform, opacity and clip, and compare() then measures how far the two
 * pictures are apart. The rasteriser is built from a painter and an area, collects triangles
 * through fill(), and lays them down in paint(). Further tests cover replacing a range of columns,
 * input that cannot be drawn, the painter's state afterwards and extreme coordinates.
 */
#include "KorvalinMode/KRAdditiveTriangles.h"

#include "Views/QtTestApp.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace kr {
namespace {

struct Triangle {
    QPointF a, b, c;
    QColor colour;
};

// How the painter stands when the triangles arrive: the image's pixel ratio,
// then a transform and opacity of the caller's own.
struct PainterSetup {
    qreal pixelRatio = 1;
    QTransform transform{};
    qreal opacity = 1;
};

using Painting = std::function<void(QPainter&, const QRectF& area, const std::vector<Triangle>&)>;

QImage paintOnBlack(QSize points, const PainterSetup& setup, const QRectF& area,
                    const std::vector<Triangle>& triangles, const Painting& painting) {
    test::qtApp();
    // The image is sized in device pixels, so 400 by 120 points at ratio 2 make 800 by 240 pixels.
    // The ratio set on the next line lets the painter go on working in points.
    QImage image(points * setup.pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(setup.pixelRatio);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setTransform(setup.transform);
    painter.setOpacity(setup.opacity);
    // Set after the transform, so the area is read in the caller's coordinates, the same ones the
    // triangles use. Without this clip the painter would fill beyond the area given to the
    // rasteriser.
    painter.setClipRect(area);
    painting(painter, area, triangles);
    return image;
}

// What the painter itself makes of the triangles: each filled with
// antialiasing and added with plus blending.
void byThePainter(QPainter& painter, const QRectF&, const std::vector<Triangle>& triangles) {
    painter.setRenderHint(QPainter::Antialiasing);
    // An outline would widen each triangle and add its edges a second time.
    painter.setPen(Qt::NoPen);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (const Triangle& t : triangles) {
        const QPointF points[] = {t.a, t.b, t.c};
        painter.setBrush(t.colour);
        painter.drawConvexPolygon(points, 3);
    }
}

void byTheRasteriser(QPainter& painter, const QRectF& area,
                     const std::vector<Triangle>& triangles) {
    // The painter must already have its transform, opacity and clip here, as it is handed over
    // before the first fill.
    KRAdditiveTriangles raster(painter, area);
    for (const Triangle& t : triangles)
        raster.fill(t.a, t.b, t.c, t.colour);
    raster.paint(painter);
}

struct Difference {
    int largest = 0;
    int beyondOne = 0; // pixels off by more than one level
    int painted = 0;   // pixels the painter made other than black
};

Difference compare(const QImage& want, const QImage& got) {
    Difference d;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QRgb w = want.pixel(x, y);
            const QRgb g = got.pixel(x, y);
            // The distance is that of the worst channel, so an error in a single colour is not
            // averaged away.
            const int off = std::max({std::abs(qRed(w) - qRed(g)), std::abs(qGreen(w) - qGreen(g)),
                                      std::abs(qBlue(w) - qBlue(g))});
            d.largest = std::max(d.largest, off);
            d.beyondOne += off > 1;
            d.painted += (w & 0xffffff) != 0;
        }
    return d;
}

// Edge pixels may differ by a few levels (the painter's coverage is
// quantised); pixels a triangle covers whole add its colour exactly.
void expectLikeThePainter(QSize points, const PainterSetup& setup, const QRectF& area,
                          const std::vector<Triangle>& triangles) {
    // The painter's picture comes first because compare() counts the painted pixels in its first
    // argument.
    const QImage want = paintOnBlack(points, setup, area, triangles, byThePainter);
    const QImage got = paintOnBlack(points, setup, area, triangles, byTheRasteriser);
    const Difference d = compare(want, got);
    // Two black pictures would agree perfectly, so something must have been painted.
    EXPECT_GT(d.painted, 0);
    EXPECT_LE(d.largest, 3);
    // At most 2 % of the painted pixels may be off by two or three levels. The division is whole:
    // 10000 painted pixels allow 200, and fewer than 50 allow none.
    EXPECT_LE(d.beyondOne, d.painted / 50) << "of " << d.painted;
}

// A lane's spikes: 42 points wide at the base on the centre line, one column
// every `step` points, even columns rising and odd ones hanging, each coloured
// and leaning by its column, with the underglow behind them.
std::vector<Triangle> waveField(const QRectF& lane, double step,
                                const std::function<double(double)>& level, double lean,
                                double opacity) {
    std::vector<Triangle> field;
    const double mid = lane.center().y();
    // A column counts while its centre is inside the lane. A lane from 16 to 384 with step 8 gives
    // 46 columns, centred from 20 to 380. Each base is 42 wide, so neighbours overlap about five
    // deep and the sums can saturate.
    for (int i = 0; lane.left() + step * (i + 0.5) < lane.right(); ++i) {
        const double xc = lane.left() + step * (i + 0.5);
        const double l = level(static_cast<double>(i));
        if (l <= 0) continue;
        // The y axis points down, so -1 makes the even columns rise.
        const double side = i % 2 == 0 ? -1 : 1;
        // The level is capped at 1, so no underglow leaves the lane. In a lane 100 high, level 0.5
        // gives 50 * 0.5^0.35, about 39.
        const double length = lane.height() / 2 * std::pow(std::min(l, 1.0), 0.35);
        field.push_back({{xc - 21, mid},
                         {xc + 21, mid},
                         {xc, mid + side * length},
                         QColor::fromRgbF(0.1f, 0.15f, 0.3f, static_cast<float>(0.1 + 0.2 * l))});
        // Here the level is capped only in the colour. Level 3 makes the spike 0.4 + 0.6 * 3 = 2.2
        // times the length, well out of the lane, so the clip has to cut it. The hue comes round
        // again every ten columns.
        field.push_back(
            {{xc - 21, mid},
             {xc + 21, mid},
             {xc + lean * std::sin(i * 0.7) - 12 * l, mid + side * length * (0.4 + 0.6 * l)},
             QColor::fromHsvF(static_cast<float>(std::fmod(0.1 * i, 1.0)), 0.6f,
                              static_cast<float>(0.5 + 0.5 * std::min(l, 1.0)),
                              static_cast<float>(opacity * (0.4 + 0.6 * std::min(l, 1.0))))});
    }
    return field;
}

TEST(KRAdditiveTrianglesTest, WaveShapesLookAsThePainterFillsThem) {
    const QSize points(400, 120);
    struct Case {
        const char* what;
        QRectF lane;
        PainterSetup setup;
        double step;
        std::function<double(double)> level;
        double lean;
        double opacity;
    };
    // The sine stays between 0.05 and 0.95, so no column is skipped. The burst fills only columns
    // 20 to 25, and the constant 3 is far above full scale.
    const auto sine = [](double i) { return 0.5 + 0.45 * std::sin(i * 0.3); };
    const auto burst = [](double i) { return i >= 20 && i < 26 ? 0.9 : 0.0; };
    const auto loud = [](double) { return 3.0; };
    // The lanes differ in where their centre line meets the pixels. From y 10 it lies at 60, which
    // is 120 at ratio 2 and so on a pixel edge; from 10.25 it lies at 60.25, which is 120.5 and
    // cuts a pixel row in half.
    const Case cases[] = {
        {"a sine at pixel ratio 2", {16, 10, 368, 100}, {.pixelRatio = 2}, 8, sine, 6, 0.4},
        {"a burst in silence", {16, 10, 368, 100}, {.pixelRatio = 2}, 8, burst, 6, 0.4},
        {"full scale saturates", {16, 10, 368, 100}, {.pixelRatio = 2}, 8, loud, 0, 1},
        {"saturating on a centre line between pixels",
         {16, 10.25, 368, 100},
         {.pixelRatio = 2},
         8,
         sine,
         3,
         1},
        {"apexes leaning past their bases", {16, 10, 368, 100}, {}, 5, sine, 30, 0.4},
        {"a lane moving through a merge: fractional, fading",
         {16.3, 20.9, 368, 71.4},
         {.pixelRatio = 2, .opacity = 0.45},
         8,
         sine,
         6,
         0.4},
        {"a lane in a scaled, shifted painter",
         {0, 0, 250, 60},
         {.pixelRatio = 1.5, .transform = QTransform(1.25, 0, 0, 1.25, 7.3, 11.6)},
         8,
         sine,
         6,
         0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectLikeThePainter(points, c.setup, c.lane,
                             waveField(c.lane, c.step, c.level, c.lean, c.opacity));
    }
}

TEST(KRAdditiveTrianglesTest, AwkwardTrianglesLookAsThePainterFillsThem) {
    const QColor colour = QColor::fromRgbF(0.8f, 0.5f, 0.2f, 0.7f);
    struct Case {
        const char* what;
        Triangle triangle;
        PainterSetup setup;
        // The painter clips a rotated area by its own rules: keep its edges
        // off the picture there.
        QRectF area{10, 10, 80, 60};
    };
    // The area runs from 10 to 90 and from 10 to 70 in a picture of 100 by 80, so its sides cut
    // triangles before the picture's border does. The cases called level have two corners at the
    // same y.
    const Case cases[] = {
        {"thinner than a pixel", {{20, 20}, {80, 21.3}, {20, 20.6}, colour}, {}},
        {"smaller than a pixel", {{40.2, 40.1}, {40.9, 40.3}, {40.5, 40.8}, colour}, {}},
        {"on pixel corners", {{20, 20}, {60, 20}, {20, 50}, colour}, {}},
        {"steep", {{50.5, 12}, {51.7, 68}, {49.2, 40}, colour}, {}},
        {"over the left and top", {{-30, 30}, {40, -5}, {30, 60}, colour}, {.pixelRatio = 2}},
        {"over the right and bottom", {{60, 40}, {140, 50}, {70, 110}, colour}, {.pixelRatio = 2}},
        {"over every side", {{-100, -100}, {300, 40}, {40, 300}, colour}, {}},
        {"crossing the left side twice", {{-20, 15}, {30, 40}, {-20, 65}, colour}, {}},
        {"level, a side a hair from upright",
         {{30, 20.5}, {70, 20.5}, {30.0000001, 60.25}, colour},
         {}},
        {"level, its apex past the left side",
         {{40, 60}, {80, 60}, {-40, 25.5}, colour},
         {.pixelRatio = 2}},
        {"level, over the right side", {{60, 20.5}, {97, 20.5}, {88.3, 50.2}, colour}, {}},
        {"level, a few pixels wide", {{40.2, 30}, {43.1, 30}, {41.7, 36.4}, colour}, {}},
        {"collinear: nothing", {{20, 20}, {40, 40}, {60, 60}, colour}, {}},
        {"rotated painter",
         {{30, 20}, {80, 35}, {40, 60}, colour},
         {.transform = QTransform().translate(50, 40).rotate(25).translate(-50, -40)},
         {-100, -100, 300, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A grey triangle under each one shows that it adds and does not cover.
        const Triangle under{{0, 0}, {100, 0}, {0, 100}, QColor(40, 40, 40)};
        const QImage want =
            paintOnBlack({100, 80}, c.setup, c.area, {under, c.triangle}, byThePainter);
        const QImage got =
            paintOnBlack({100, 80}, c.setup, c.area, {under, c.triangle}, byTheRasteriser);
        const Difference d = compare(want, got);
        // These triangles are small, so the limit on pixels beyond one level is a fixed count and
        // not a share. The number painted needs no check, since the grey triangle is there in each
        // case.
        EXPECT_LE(d.largest, 3);
        EXPECT_LE(d.beyondOne, 8);
    }
}

// Columns begun anew take the new triangles exactly as a picture of them
// alone would and the rest keeps the old ones, wherever the window's ends
// fall: spikes across them, ends within a four, at the picture's borders.
TEST(KRAdditiveTrianglesTest, ColumnsBegunAnewTakeTheNewTrianglesAndKeepTheRest) {
    const QRectF lane(0, 10, 220, 60);
    const auto sine = [](double i) { return 0.5 + 0.45 * std::sin(i * 0.3); };
    const auto cosine = [](double i) { return 0.5 + 0.45 * std::cos(i * 0.4); };
    // Steps of 7 and 9 and opposite leans keep the two fields apart, so a column taken from the
    // wrong one would show.
    std::vector<Triangle> before = waveField(lane, 7, sine, 6, 0.4);
    std::vector<Triangle> after = waveField(lane, 9, cosine, -9, 0.7);
    // A triangle of the general kind across every window.
    after.push_back({{-10, 12}, {230, 40}, {90, 75}, QColor::fromRgbF(0.2f, 0.5f, 0.9f, 0.4f)});
    const auto painted = [&](const std::vector<Triangle>& first, int from, int to,
                             const std::vector<Triangle>& then) {
        // The triangle list stays empty because the lambda brings its own two sets, one for before
        // beginColumns() and one for after it.
        return paintOnBlack(
            {220, 80}, {}, {0, 0, 220, 80}, {},
            [&](QPainter& painter, const QRectF& area, const std::vector<Triangle>&) {
                KRAdditiveTriangles raster(painter, area);
                for (const Triangle& t : first)
                    raster.fill(t.a, t.b, t.c, t.colour);
                // Must come between the two sets: what was filled so far is dropped from these
                // columns, and what follows lands in them alone.
                raster.beginColumns(from, to);
                for (const Triangle& t : then)
                    raster.fill(t.a, t.b, t.c, t.colour);
                raster.paint(painter);
            });
    };
    // A window from 0 to 0 holds no column, so nothing is replaced and the first set stands alone
    // in the picture.
    const QImage old = painted(before, 0, 0, {});
    const QImage anew = painted(after, 0, 0, {});
    const auto columns = [](const QImage& image, int from, int to) {
        return image.copy(from, 0, to - from, image.height());
    };
    struct Case {
        int from;
        int to;
    };
    // Ends such as 5, 61 and 70 are not multiples of four, 61 to 62 is a single column, and the
    // last two windows reach past the picture on one side.
    for (const Case c : {Case{0, 64}, Case{64, 128}, Case{5, 70}, Case{61, 62}, Case{130, 220},
                         Case{-20, 3}, Case{217, 300}}) {
        SCOPED_TRACE(testing::Message() << c.from << " … " << c.to);
        const QImage got = painted(before, c.from, c.to, after);
        // Brings the window back into the picture for the comparison: -20 to 3 becomes 0 to 3, and
        // 217 to 300 becomes 217 to 220. beginColumns() itself was given the raw ends.
        const int from = std::clamp(c.from, 0, 220);
        const int to = std::clamp(c.to, 0, 220);
        // The match is exact here, without the tolerance used against the painter, because both
        // pictures come from the same rasteriser.
        EXPECT_EQ(columns(got, 0, from), columns(old, 0, from));
        EXPECT_EQ(columns(got, from, to), columns(anew, from, to));
        EXPECT_EQ(columns(got, to, 220), columns(old, to, 220));
    }
}

TEST(KRAdditiveTrianglesTest, LeavesThePainterAsItFoundItAndSkipsWhatCannotBeDrawn) {
    test::qtApp();
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    // Source mode, half opacity and a shift are all unlike a new painter's state, so a reset to
    // the defaults would be noticed as well.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(0.5);
    painter.translate(3, 4);
    const QTransform before = painter.transform();

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    KRAdditiveTriangles raster(painter, {0, 0, 90, 90});
    // One corner that is not finite drops the whole triangle, though the other two lie in view. A
    // fully transparent colour adds nothing.
    raster.fill({10, 10}, {nan, 50}, {10, 80}, Qt::white);
    raster.fill({10, 10}, {inf, 50}, {10, 80}, Qt::white);
    raster.fill({10, 10}, {50, 50}, {10, 80}, Qt::transparent);
    raster.paint(painter);
    // An area without width has no pixels to fill, and both fill() and paint() still have to cope
    // with it.
    KRAdditiveTriangles empty(painter, {20, 20, 0, 50});
    empty.fill({10, 10}, {50, 50}, {10, 80}, Qt::white);
    empty.paint(painter);

    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_Source);
    EXPECT_EQ(painter.opacity(), 0.5);
    EXPECT_EQ(painter.transform(), before);
    // Ends painting before the pixels are read.
    painter.end();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y) & 0xffffff, 0u) << x << ", " << y;
}

TEST(KRAdditiveTrianglesTest, FarOffAndNearlyLevelCornersFillWhatLiesInView) {
    test::qtApp();
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    // Unlike infinity, which is skipped, a corner at 1e300 is finite and its triangle has to be
    // filled where it crosses the view.
    KRAdditiveTriangles raster(painter, {0, 0, 100, 100});
    // Within view, nearly the square from (10, 10) to the right border at 90.
    raster.fill({10, 10}, {1e300, 50}, {10, 90}, Qt::white);
    // Its sloping edges rise by less than the smallest normal double.
    raster.fill({10, 0}, {90, 1e-310}, {50, 0}, Qt::white);
    // Level, its sloping sides all but level too: rows 96 to 98 whole.
    raster.fill({-1e300, 96}, {1e300, 96}, {50, 99}, Qt::white);
    raster.paint(painter);
    painter.end();
    EXPECT_EQ(image.pixel(50, 50), qRgb(255, 255, 255));
    // Column 99 lies 89 points from the upright side, over which edges running to 1e300 do not
    // measurably close in, so row 11 is still covered whole.
    EXPECT_EQ(image.pixel(99, 11), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(5, 50), qRgb(0, 0, 0));
    // The sliver along the top has next to no height, so its row stays black.
    EXPECT_EQ(image.pixel(50, 0), qRgb(0, 0, 0));
    // Rows 95 and 99 bound the level triangle from outside: its base is at 96 and its apex at 99,
    // so it fills only the three rows between them, from border to border.
    EXPECT_EQ(image.pixel(50, 95), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(3, 96), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(97, 98), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(50, 99), qRgb(0, 0, 0));
}

} // namespace
} // namespace kr
