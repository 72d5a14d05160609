/*
 * Tests the small controls shared by the views: the level meter, the track colours, the looper
 * button and the help link. Most tests render a control to an image and compare single pixels with
 * colours worked out by hand; the button and link tests also send mouse events and count the
 * results. The fixture switches between the two looks through its scope, and a test sets the look
 * it needs before it builds a control.
 */
#include "Kit/RenderToImage.h"
#include "Kit/VXToolButtonStyle.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "State/UIPrefKey.h"
#include "State/ViewTuningState.h"
#include "Theme/VX.h"
#include "Views/Controls/LooperButton.h"
#include "Views/Controls/MeterView.h"
#include "Views/Controls/TrackColors.h"
#include "Views/Help/ProductHelpLink.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"

#include <QDesktopServices>
#include <QFontInfo>
#include <QObject>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::asPainted;
using test::mouse;
using test::near;

using test::rgbF;

class LegacyControlsTest : public testing::Test {
protected:
    void setLook(UIMode mode) { scope.setLook(mode); }

    QApplication& app = test::viewsApp();
    test::LookScope scope;
};

// ---- meter ----

QImage meterImage(float l, float r, int64_t meterWidth, QColor color, bool unified,
                  QSize size = {12, 20}) {
    ViewTuningState tuning;
    tuning.kerfinMeterWidth = meterWidth;
    MeterView meter(l, r, tuning, color, unified);
    return renderToImage(meter, size);
}

TEST_F(LegacyControlsTest, MeterBlocksBrightenWithTheirLevel) {
    const QColor blue = rgbF(0.3, 0.55, 0.9);
    const QImage full = meterImage(1, 1, 4, blue, false);
    // At full level a block keeps 15% of its colour and gets 85% white: 0.3 × 0.15 + 0.85 = 0.895,
    // or 228 of 255 for red. A silent block is the plain colour at 30% opacity.
    EXPECT_TRUE(near(full.pixelColor(1, 10), QColor(228, 238, 251)))
        << full.pixelColor(1, 10).name().toStdString();
    const QImage silent = meterImage(0, 0, 4, blue, false);
    EXPECT_TRUE(near(silent.pixelColor(1, 10), asPainted(rgbF(0.3, 0.55, 0.9, 0.3))));
    // Out-of-range peaks paint like the nearest end.
    const QImage limited = meterImage(1.7f, -0.2f, 4, blue, false);
    // Column 1 lies in the left block and column 6 in the right one, so the two limits are checked
    // separately: 1.7 paints as 1 and -0.2 as 0.
    EXPECT_EQ(limited.pixelColor(1, 10), full.pixelColor(1, 10));
    EXPECT_EQ(limited.pixelColor(6, 10), silent.pixelColor(6, 10));
}

TEST_F(LegacyControlsTest, StereoMeterDrawsTwoBlocksAtTheLeadingEdge) {
    const QColor red = rgbF(0.8, 0.2, 0.3);
    for (int64_t width : {4, 0, -3}) {
        // Widths below 1 are drawn as 1. With w = 4 the left block covers columns 0 to 3, the gap
        // is 4, the right block covers 5 to 8 and the rest starts at 9, which is 2w + 1.
        const int w = width >= 1 ? int(width) : 1;
        const QImage image = meterImage(1, 0, width, red, false);
        // Reading the bottom row here and the top row for the other block shows that both span the
        // full height.
        const QColor left = image.pixelColor(w - 1, 19);
        const QColor right = image.pixelColor(w + 1, 0);
        EXPECT_TRUE(near(left, rgbF(0.8 * 0.15 + 0.85, 0.2 * 0.15 + 0.85, 0.3 * 0.15 + 0.85)))
            << width;
        EXPECT_TRUE(near(right, asPainted(rgbF(0.8, 0.2, 0.3, 0.3)))) << width;
        EXPECT_EQ(image.pixelColor(w, 10).alpha(), 0) << width << ": the 1-pt gap";
        EXPECT_EQ(image.pixelColor(2 * w + 1, 10).alpha(), 0) << width << ": the rest";
    }
}

TEST_F(LegacyControlsTest, UnifiedMeterFillsItsFrameAtTheLouderPeak) {
    const QColor red = rgbF(0.8, 0.2, 0.3);
    // The reference has 0.9 on both sides, so equal pixels mean that the quieter 0.2 has no
    // influence. The block width of 4 has none either: column 11 is painted.
    const QImage unified = meterImage(0.2f, 0.9f, 4, red, true, {12, 20});
    const QImage loud = meterImage(0.9f, 0.9f, 4, red, true, {12, 20});
    for (QPoint p : {QPoint(0, 0), QPoint(11, 19), QPoint(6, 10)})
        EXPECT_EQ(unified.pixelColor(p), loud.pixelColor(p));
    EXPECT_GT(unified.pixelColor(11, 19).alpha(), 240);
}

// ---- track colours ----

TEST(TrackColors, RampsOverTheFourAnchors) {
    using TrackColors::anchors;
    // The index runs over count - 1 steps across the three spans between anchors: 1 of 3 is half
    // way, 1.5 spans, so midway between anchors 1 and 2. With four tracks each index meets an
    // anchor exactly. An index out of range takes the nearest end, and a count of 0 or 1 gives the
    // first anchor, where count - 1 could not be divided by.
    const struct {
        int64_t index, count;
        TrackColors::RGB expected;
    } cases[] = {
        {0, 0, anchors[0]},  {5, 0, anchors[0]},
        {0, 1, anchors[0]},  {3, 4, anchors[3]},
        {1, 4, anchors[1]},  {9, 4, anchors[3]},
        {-1, 4, anchors[0]}, {1, 3, {153.5 / 255, 178.5 / 255, 76.5 / 255}},
    };
    for (const auto& c : cases) {
        const auto got = TrackColors::rgb(c.index, c.count);
        EXPECT_NEAR(got.r, c.expected.r, 1e-12) << c.index << " of " << c.count;
        EXPECT_NEAR(got.g, c.expected.g, 1e-12) << c.index << " of " << c.count;
        EXPECT_NEAR(got.b, c.expected.b, 1e-12) << c.index << " of " << c.count;
    }
}

// ---- button ----

TEST_F(LegacyControlsTest, ButtonGeometryFollowsTheLookLive) {
    setLook(UIMode::legacy);
    int calls = 0;
    LooperButton button("REC", true, "R", 10, 12, 8, [&] { ++calls; });
    EXPECT_EQ(button.size(), QSize(10, 12));
    EXPECT_EQ(button.captionFont().family(), "Micro 5");
    EXPECT_EQ(button.toolTip(), "R");
    EXPECT_EQ(vandrelCursorContextOf(&button), VandrelCursorContext::interactive);

    // Nothing is called on the button itself: it has to follow the change of look. The size given
    // to the constructor applies in the legacy look alone, and has to come back with it.
    setLook(UIMode::korvalin);
    EXPECT_EQ(button.size(), QSize(24, 24));
    EXPECT_EQ(VX::fontSize(button.captionFont()), 11);
    EXPECT_EQ(button.label(), "REC");
    EXPECT_TRUE(button.isActive());

    setLook(UIMode::legacy);
    EXPECT_EQ(button.size(), QSize(10, 12));
}

TEST_F(LegacyControlsTest, LegacyButtonFillsByState) {
    setLook(UIMode::legacy);
    // An empty caption keeps text off the middle pixel, so it shows the fill alone.
    LooperButton button("", false, "", 40, 28, 11, {});
    const QPoint inside(20, 14);
    EXPECT_TRUE(near(renderToImage(button, button.size()).pixelColor(inside),
                     asPainted(rgbF(0.16, 0.16, 0.16, 0.9))));
    button.setActive(true);
    EXPECT_TRUE(near(renderToImage(button, button.size()).pixelColor(inside),
                     asPainted(rgbF(0.25, 0.5, 0.85, 0.9))));
    // Rounded corners leave the corner pixel nearly empty.
    EXPECT_LT(renderToImage(button, button.size()).pixelColor(0, 0).alpha(), 128);
}

TEST_F(LegacyControlsTest, GesturesInBothLooks) {
    const QColor pressedGrey = asPainted(rgbF(0.52, 0.52, 0.52, 0.95));
    const QPointF inside(20, 14), outside(200, 90);
    for (UIMode look : kAllUIModes) {
        setLook(look);
        int calls = 0;
        LooperButton button("", false, "", 40, 28, 11, [&] { ++calls; });
        mouse(button, QEvent::MouseButtonPress, inside);
        mouse(button, QEvent::MouseMove, outside);
        if (look == UIMode::legacy) {
            EXPECT_TRUE(button.isPressed());
            EXPECT_TRUE(near(renderToImage(button, button.size()).pixelColor(20, 14), pressedGrey));
        }
        // The looks differ here: the legacy button stays pressed while the pointer is outside and
        // still fires on release, the other one does not. The click that follows adds one call in
        // both, hence 2 and 1.
        mouse(button, QEvent::MouseButtonRelease, outside);
        EXPECT_FALSE(button.isPressed());
        EXPECT_EQ(calls, look == UIMode::legacy ? 1 : 0) << rawValue(look) << ": released off";

        mouse(button, QEvent::MouseButtonPress, inside);
        mouse(button, QEvent::MouseButtonRelease, inside);
        EXPECT_EQ(calls, look == UIMode::legacy ? 2 : 1) << rawValue(look) << ": a click";
    }
}

TEST_F(LegacyControlsTest, KorvalinButtonPaintsTheToolButtonColours) {
    setLook(UIMode::korvalin);
    LooperButton button("", true, "", 40, 28, 11, {});
    const auto colors = VXToolButtonStyle::colors(false, true, false, VX::accent);
    // The corner pixel is enough here: unlike the legacy button, this one fills its corners.
    EXPECT_TRUE(
        near(renderToImage(button, button.size()).pixelColor(0, 0), asPainted(colors.background)));
}

// ---- help link ----

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices finds this slot by its name, given as a string below. It therefore needs
    // Q_OBJECT, and a rename has to change the string as well.
    void open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(LegacyControlsTest, HelpLinkOpensTheHelpAddress) {
    setLook(UIMode::legacy);
    UrlCatcher catcher;
    // Taken from the link's own address, so the handler catches it whatever its scheme, and no
    // browser opens during the test.
    const QString scheme = ProductHelpLink::url().scheme();
    QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    ProductHelpLink link(9);
    link.resize(link.sizeHint());
    EXPECT_EQ(link.toolTip(), "Open product shortcuts and docs");
    test::click(link, {link.width() / 2, link.height() / 2});
    // Removed before the assertion, which leaves the test at once on failure; the handler must not
    // stay registered once the catcher is gone.
    QDesktopServices::unsetUrlHandler(scheme);
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl(ProductHelpLink::kHelpAddress));

    const QImage image = renderToImage(link, link.size());
    EXPECT_TRUE(near(image.pixelColor(0, 0), rgbF(0.13, 0.13, 0.13)));
}

} // namespace
} // namespace kr

#include "SharedControlsTest.moc"
