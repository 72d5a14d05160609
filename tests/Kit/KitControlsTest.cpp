/*
 * Checks the look and behaviour of the small kit controls by rendering them to images and sampling
 * pixels, then sending clicks to chosen points. Expected colours go through the same conversion as
 * painted ones, so translucent theme colours can be compared with opaque pixels. Toggles share an
 * observable value with the test, and the checks run in both directions: a click changes the
 * value, and a changed value changes the picture and the accessible state.
 */
#include "Kit/RenderToImage.h"
#include "Kit/VXBackdrop.h"
#include "Kit/VXBlockSelector.h"
#include "Kit/VXBlockToggle.h"
#include "Kit/VXToolButton.h"
#include "Theme/VX.h"
#include "Views/QtTestApp.h"
#include "support/Pixels.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::asPainted;
using test::near;

const QColor kControlTint = VX::accent;

class KitControlsTest : public testing::Test {
protected:
    QApplication& app = test::qtApp();
};

TEST_F(KitControlsTest, ToolButtonStyleColours) {
    using Colors = VXToolButtonStyle::Colors;
    struct Case {
        bool pressed, active, negative;
        Colors expected;
    };
    // Each pair is foreground, then background. Pressed wins over the other two flags, and
    // negative matters only while active, where it swaps the filled look for tinted text on the
    // plain background.
    const Case cases[] = {
        {true, false, false, {VX::bg, kControlTint}},
        {true, true, true, {VX::bg, kControlTint}},
        {false, true, false, {VX::bg, VX::withOpacity(kControlTint, 0.85)}},
        {false, true, true, {kControlTint, VX::lift}},
        {false, false, false, {VX::muted, VX::lift}},
        {false, false, true, {VX::muted, VX::lift}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VXToolButtonStyle::colors(c.pressed, c.active, c.negative, kControlTint),
                  c.expected)
            << c.pressed << c.active << c.negative;
}

// Whether some pixel of the image's middle band shows the colour: the label.
bool showsText(const QImage& image, const QColor& color) {
    // Rows 12 to 27 are the middle of a 40-high button, so a match comes from the label and not
    // from something drawn at the top or bottom edge.
    for (int y = 12; y < 28; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (near(image.pixelColor(x, y), asPainted(color), 3)) return true;
    return false;
}

TEST_F(KitControlsTest, ToolButtonPaintsEachStateEdgeToEdge) {
    struct Case {
        const char* name;
        bool active, negative, pressed;
    };
    const Case cases[] = {{"idle", false, false, false},
                          {"active", true, false, false},
                          {"active negative", true, true, false},
                          {"pressed", true, true, true}};
    for (const Case& c : cases) {
        VXToolButton button("REC", c.active, kControlTint, c.negative, {});
        // Sets the pressed look directly, without a click, so the empty action is not involved.
        button.setDown(c.pressed);
        const QImage image = renderToImage(button, QSize(200, 40));
        const auto colors =
            VXToolButtonStyle::colors(c.pressed, c.active, c.negative, kControlTint);
        // Opposite corners must carry the background, which rules out margins and rounded corners.
        for (QPoint corner : {QPoint(0, 0), QPoint(199, 39)})
            EXPECT_TRUE(near(image.pixelColor(corner), asPainted(colors.background))) << c.name;
        EXPECT_TRUE(showsText(image, colors.foreground)) << c.name;
    }
}

TEST_F(KitControlsTest, ToolButtonTakesTheOfferedWidthAndEveryPointClicks) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    int clicks = 0;
    auto* button = new VXToolButton("A LONGER LABEL THAN IT NEEDS", false, kControlTint, false,
                                    [&] { ++clicks; });
    layout->addWidget(button);
    // Rendering also gives the row its size and runs the layout, so it has to come before the size
    // check and the clicks.
    renderToImage(row, QSize(200, 60));
    EXPECT_EQ(button->size(), QSize(200, 40));
    // The first and last points of a 200 by 40 button, where a hit area smaller than the painted
    // one would miss.
    test::click(*button, QPoint(0, 0));
    test::click(*button, QPoint(199, 39));
    EXPECT_EQ(clicks, 2);
}

TEST_F(KitControlsTest, BlockToggleShowsItsValueAndAnyClickFlipsIt) {
    Observable<bool> on(true);
    QFont font = VX::textFont(13, VXWeight::regular);
    VXBlockToggle toggle("Loop", on, kControlTint, false, font);
    const QImage image = renderToImage(toggle, toggle.sizeHint());
    const int mid = image.height() / 2;
    EXPECT_TRUE(near(image.pixelColor(10, mid), asPainted(kControlTint))) << "tint in the centre";
    const QColor ring = asPainted(VX::withOpacity(VX::muted, 0.18));
    // The square is 20 wide with a ring of 4, so the tint fills 4 to 15. The samples 0, 3, 16 and
    // 19 are the outer and inner edges of the ring on both sides.
    for (int x : {0, 3, 16, 19})
        EXPECT_TRUE(near(image.pixelColor(x, mid), ring)) << "4-pixel muted ring at " << x;
    EXPECT_TRUE(near(image.pixelColor(4, mid), asPainted(kControlTint)));

    test::click(toggle, QPoint(24, mid)); // in the 8-point gap
    EXPECT_FALSE(on.get());
    const QImage off = renderToImage(toggle, toggle.sizeHint());
    EXPECT_TRUE(near(off.pixelColor(10, mid), ring)) << "only the muted square when off";
    // Set from outside, without a click, so the toggle must read the shared value and keep no copy
    // that could go stale.
    on = true; // the caller's value drives the picture
    EXPECT_TRUE(near(renderToImage(toggle, toggle.sizeHint()).pixelColor(10, mid),
                     asPainted(kControlTint)));

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_EQ(accessible->text(QAccessible::Value), "on");
    on = false;
    // Read through the interface fetched earlier, which has to report the present value and not
    // the one at the time of the query.
    EXPECT_EQ(accessible->text(QAccessible::Value), "off");
    EXPECT_FALSE(accessible->state().checked);
}

TEST_F(KitControlsTest, BlockToggleSizes) {
    Observable<bool> on(false);
    const QFont font = VX::textFont(13, VXWeight::regular);
    VXBlockToggle bare("", on, kControlTint, false, font);
    // Just the 20-point square: the 8-point gap goes away together with the label.
    EXPECT_EQ(bare.sizeHint(), QSize(20, 20)) << "no room for an empty label";

    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tall = new VXBlockToggle("Tall", on, kControlTint, true, font);
    layout->addWidget(tall);
    // The column gets its 90-point height here; before this the layout has not stretched the
    // toggle.
    renderToImage(column, QSize(120, 90));
    EXPECT_EQ(tall->height(), 90) << "fills the height offered";
    // Sent to the column, not to the toggle, so the point is looked up as a real click would be.
    // It lies 2 points from the top.
    test::click(column, QPoint(5, 2));
    EXPECT_TRUE(on.get()) << "the whole height clicks";

    VXBlockSelector selector(true, kControlTint, 20, 4);
    const QImage square = renderToImage(selector, selector.size());
    EXPECT_EQ(square.size(), QSize(20, 20));
    // With a border of 4, pixel 4,4 is the first tinted one on the diagonal and 3,3 is the last of
    // the ring.
    EXPECT_TRUE(near(square.pixelColor(4, 4), asPainted(kControlTint)));
    EXPECT_FALSE(near(square.pixelColor(3, 3), asPainted(kControlTint)));
}

TEST_F(KitControlsTest, WellShadesItsTopEdgeAndLetsClicksThrough) {
    int clicks = 0;
    auto* content = new VXToolButton("LIST", false, kControlTint, false, [&] { ++clicks; });
    std::unique_ptr<QWidget> well(vxWell(content));
    const QImage image = renderToImage(*well, QSize(100, 40));
    // The shadow lies over the content, yet a lookup within its 10 rows must still find the
    // button, or clicks near the top edge would be lost.
    EXPECT_EQ(well->childAt(QPoint(50, 3)), content);
    test::click(*well, QPoint(50, 3));
    EXPECT_EQ(clicks, 1);
    EXPECT_LT(image.pixelColor(2, 0).lightness(), image.pixelColor(2, 12).lightness())
        << "darker under the top edge";
    // Row 12 is already below the shadow, so it matches row 30 exactly. Sampling at x 2 keeps both
    // points near the left edge.
    EXPECT_EQ(image.pixelColor(2, 12), image.pixelColor(2, 30)) << "the shadow is 10 high";

    std::unique_ptr<QWidget> screen(vxScreen(new QWidget));
    const QImage plain = renderToImage(*screen, QSize(10, 10));
    // The top row has the plain screen colour, so unlike the well this container has no shading
    // there.
    EXPECT_TRUE(near(plain.pixelColor(5, 0), asPainted(VX::screen)));
}

} // namespace
} // namespace kr
