/*
 * Checks CursorFeel's starting state, the pixel alignment of its axis, and the line and gem that
 * draw() paints. Most tests paint a layout on black through paint() and then probe for lit pixels,
 * so anything other than black counts as drawn. The age passed to draw() selects the moment of the
 * gem's entrance, with infinity standing for a finished one.
 */
#include "KorvalinMode/CursorFeel.h"

#include "Kit/VXDiamond.h"
#include "Views/QtTestApp.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <limits>

namespace kr {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kHeight = 120;

CursorFeel::Layout layoutAt(QPointF tip) {
    CursorFeel::Layout layout;
    layout.frame = VXDiamond::frame(tip, 32, 1);
    layout.tip = tip;
    layout.lineGap = 23;
    layout.showsLine = true;
    layout.showsGem = true;
    return layout;
}

QImage paint(const CursorFeel::Layout& layout, double age) {
    test::qtApp();
    QImage image(100, kHeight, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    CursorFeel::draw(painter, layout, kHeight, QColor(77, 204, 102), VXDiamond::Pose{}, age, 1);
    return image;
}

// The mask drops the alpha byte, which is opaque even on black in RGB32.
bool lit(const QImage& image, int x, int y) {
    return (image.pixel(x, y) & 0xffffff) != 0;
}

// Lit pixels away from the line's column: the gem and its halo.
int gemPixels(const QImage& image) {
    int count = 0;
    // Columns 48 to 51 are left out because the line runs there for the tip at x 50.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((x < 48 || x > 51) && lit(image, x, y)) ++count;
    return count;
}

TEST(CursorFeelTest, NewCursorRestsArmedWithoutAPreviousStep) {
    const CursorFeel cursor;
    EXPECT_EQ(cursor.breath, (VXJuice::Spring{1, 0}));
    EXPECT_EQ(cursor.halo, (VXJuice::Spring{0, 0}));
    EXPECT_EQ(cursor.rate, (VXJuice::Spring{1, 0}));
    EXPECT_EQ(cursor.spin.phase, 0);
    EXPECT_EQ(cursor.arrival, (VXDitherIn::Arrival{true, 0}));
    EXPECT_EQ(cursor.last, std::nullopt);
}

TEST(CursorFeelTest, AxisSitsOnADevicePixel) {
    struct Case {
        double scale, want;
    };
    // Half of 33 is 16.5, which is device pixel 33 at scale 2. At scale 1 it would fall between
    // two pixels, so 16 is wanted. Scales of 0 and below still have to give a usable axis.
    for (const Case& c : {Case{2, 16.5}, Case{0, 16.5}, Case{-1, 16.5}, Case{1, 16}}) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(CursorFeel::axisX(33, c.scale), c.want);
    }
}

TEST(CursorFeelTest, EntranceRevealsTheGemThroughTheDitherMask) {
    const CursorFeel::Layout layout = layoutAt({50, 60});
    const QImage whole = paint(layout, kInf);
    const QImage none = paint(layout, 0);
    const QImage part = paint(layout, 0.15);

    EXPECT_GT(gemPixels(whole), 200);
    EXPECT_EQ(gemPixels(none), 0);
    EXPECT_TRUE(lit(none, 50, 5)) << "the line shows from the start";
    // An age before the start paints the same as age 0, and by 0.36 the entrance is over.
    EXPECT_EQ(paint(layout, -1), none);
    EXPECT_EQ(paint(layout, 0.36), whole);

    // Part of the gem, each revealed pixel as the whole gem has it.
    const int shown = gemPixels(part);
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, gemPixels(whole));
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 100; ++x)
            if (lit(part, x, y) && part.pixel(x, y) != whole.pixel(x, y)) ++differing;
    EXPECT_LT(differing, shown / 10) << "only antialiased cell edges may differ";
}

TEST(CursorFeelTest, LineLeavesAGapAroundTheTipAndClampsToTheStage) {
    struct Case {
        const char* what;
        QPointF tip;
        bool suppressLine;
        bool zeroFrame;
        bool lineAbove, lineBelow, gem;
    };
    // With a gap of 23 the plain line stops at 60 - 23 = 37 and goes on at 83. A tip at 10 puts
    // the upper end at -13, so nothing is left above; a tip at 110 puts the lower start at 133,
    // past the height of 120.
    const Case cases[] = {
        {"plain", {50, 60}, false, false, true, true, true},
        {"suppressed line: gem only", {50, 60}, true, false, false, false, true},
        // Without a gem, whose halo would light the probes.
        {"tip nearer the top than the gap", {50, 10}, false, true, false, true, false},
        {"gap reaching past the bottom", {50, 110}, false, true, true, false, false},
        {"zero-size frame: line only", {50, 60}, false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CursorFeel::Layout layout = layoutAt(c.tip);
        layout.suppressLine = c.suppressLine;
        if (c.zeroFrame) layout.frame.setSize({0, 0});
        const QImage image = paint(layout, kInf);
        // The first and last rows are the probes, since any line left above or below the gap
        // reaches them.
        EXPECT_EQ(lit(image, 50, 0), c.lineAbove);
        EXPECT_EQ(lit(image, 50, kHeight - 1), c.lineBelow);
        EXPECT_EQ(gemPixels(image) > 0, c.gem);
    }
}

TEST(CursorFeelTest, LineIsTheTintAtReducedOpacity) {
    const QImage image = paint(layoutAt({50.75, 60}), kInf);
    // 1.5 points from x 50: one whole pixel at 50, half of 51.
    const QColor got = image.pixelColor(50, 2);
    EXPECT_NEAR(got.red(), 0.55 * 77, 1.5);
    EXPECT_NEAR(got.green(), 0.55 * 204, 1.5);
    EXPECT_NEAR(got.blue(), 0.55 * 102, 1.5);
}

TEST(CursorFeelTest, DrawLeavesThePainterAsItFoundIt) {
    test::qtApp();
    QImage image(100, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.translate(3, 4);
    painter.setOpacity(0.5);
    const QTransform before = painter.transform();
    // Age 0.2 is within the entrance, so the mask is in use and a clip left behind would show
    // below.
    CursorFeel::draw(painter, layoutAt({50, 60}), kHeight, Qt::green, VXDiamond::Pose{}, 0.2, 2);
    EXPECT_EQ(painter.transform(), before);
    EXPECT_EQ(painter.opacity(), 0.5);
    EXPECT_FALSE(painter.hasClipping());
}

} // namespace
} // namespace kr
