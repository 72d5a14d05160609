/*
 * Checks what a plug-in window shows when its slot is empty, when the unit has no editor it can
 * display, and when the window closes before the editor has answered. The view looks up the unit
 * for its slot key when it is built and does not follow later loads. The editor's answer arrives
 * through Qt's event loop, so the tests run that loop before they judge the result.
 */
#include "Views/Plugins/AUPluginWindowView.h"

#include "Kit/RenderToImage.h"
#include "Views/PluginHostRig.h"
#include "Views/Plugins/AUContainerViewController.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using test::eventuallyInQt;
using test::inkBounds;

const QColor kBackground = QColor::fromRgbF(0.06f, 0.06f, 0.08f);
constexpr QSize kRenderSize{400, 300};

// The text's ink lies around the middle of the painted window.
void expectCentredTextOnBackground(const QImage& image) {
    for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1)})
        EXPECT_TRUE(test::near(image.pixelColor(corner), kBackground))
            << image.pixelColor(corner).name().toStdString();
    // The tolerance is the sum of the three channel differences, so small rounding in the
    // background does not count as ink.
    const QRect ink = inkBounds(image, kBackground, 6);
    ASSERT_FALSE(ink.isEmpty()) << "no text";
    EXPECT_NEAR(ink.center().x(), image.width() / 2, 3);
    EXPECT_NEAR(ink.center().y(), image.height() / 2, 3);
    // A short line of text stays under half the width; a filled area or a frame would not.
    EXPECT_LT(ink.width(), image.width() / 2);
}

class AUPluginWindowViewTest : public ::testing::Test {
protected:
    QApplication& app = test::viewsApp();
    test::PluginHostRig rig;
};

TEST_F(AUPluginWindowViewTest, AnEmptySlotShowsNoPluginLoadedUntilItsContentIsBuiltAgain) {
    AUPluginWindowView withoutHost("inFx0", nullptr);
    AUPluginWindowView empty("inFx0", &rig.host);
    for (AUPluginWindowView* view : {&withoutHost, &empty}) {
        EXPECT_EQ(view->container(), nullptr);
        EXPECT_GE(view->minimumWidth(), 300);
        EXPECT_GE(view->minimumHeight(), 200);
        const QImage image = renderToImage(*view, kRenderSize);
        expectCentredTextOnBackground(image);
        // White at 0.4 over the background, at its brightest.
        const QRect ink = inkBounds(image, kBackground, 6);
        int brightest = 0;
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int x = ink.left(); x <= ink.right(); ++x)
                brightest = std::max(brightest, image.pixelColor(x, y).red());
        // Glyph edges are blended and darker, so the brightest pixel stands for the text colour:
        // 255 * (0.06 + 0.4 * 0.94) is about 111.
        EXPECT_NEAR(brightest, qRound(255 * (0.06 + 0.4 * 0.94)), 6);
    }

    ASSERT_TRUE(rig.load("inFx0", test::kMdaDelayUri));
    // The older view keeps its empty content after the load; only one built afterwards finds the
    // unit.
    EXPECT_EQ(empty.container(), nullptr) << "the host is not watched";
    AUPluginWindowView rebuilt("inFx0", &rig.host);
    EXPECT_NE(rebuilt.container(), nullptr);
}

// MDA Delay has no editor; the test plug-in's X11 editor cannot embed on the
// offscreen platform.
TEST_F(AUPluginWindowViewTest, AUnitWhoseEditorCannotShowSaysPluginHasNoUI) {
    for (const char* uri : {test::kMdaDelayUri, test::kEditorPluginUri}) {
        SCOPED_TRACE(uri);
        // Both rounds use the same key, so the second load goes into a slot that already holds a
        // unit.
        ASSERT_TRUE(rig.load("outFx1", uri));
        AUPluginWindowView view("outFx1", &rig.host);
        // The container exists as soon as a unit is loaded. Whether it has an editor is known
        // later, hence the wait below.
        ASSERT_NE(view.container(), nullptr);
        EXPECT_EQ(view.container()->size(), QSize(400, 300)) << "the container's first size";
        ASSERT_TRUE(eventuallyInQt([&] { return view.container()->showsNoUI(); }));
        EXPECT_FALSE(view.container()->hasEditor());
        const QImage image = renderToImage(view, kRenderSize);
        expectCentredTextOnBackground(image);
        const QRect ink = inkBounds(image, kBackground, 6);
        EXPECT_GT(ink.height(), 9) << "system font at 14";
    }
}

TEST_F(AUPluginWindowViewTest, AViewGoneBeforeTheEditorAnswersIsLeftAlone) {
    ASSERT_TRUE(rig.load("inst0", test::kMdaDelayUri));
    { AUPluginWindowView view("inst0", &rig.host); }
    // The view is already gone, so an answer still queued for it is delivered now and must not
    // touch it.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.host.loadedUnits().count("inst0"), 1u) << "closing never unloads";
}

} // namespace
} // namespace kr
