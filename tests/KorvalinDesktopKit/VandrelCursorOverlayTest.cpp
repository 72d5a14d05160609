#include "KorvalinDesktopKit/VandrelCursorOverlay.h"

#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Views/QtTestApp.h"
#include "support/CursorOverlay.h"

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace kr {
namespace {

// A window with the custom pointer over its content: a button, a text field
// and a surface inside an interactive panel.
class CursorWindow : public testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 300);
        window.setCursor(Qt::CrossCursor);
        button = new QPushButton("Play", &window);
        button->setGeometry(10, 10, 100, 30);
        field = new QLineEdit(&window);
        field->setGeometry(10, 60, 100, 30);
        panel = new QWidget(&window);
        panel->setGeometry(150, 10, 200, 200);
        surface = new QWidget(panel);
        surface->setGeometry(20, 20, 100, 100);
        vandrelCursorContext(panel, VandrelCursorContext::interactive);
        vandrelCursorSurface(surface, [](QPointF) { return QColor(0, 0, 255); });
        // Reduced motion: one tick reaches the target.
        overlay = test::installCursorOverlay(window, [] { return true; });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The pointer over a widget's point, hovering it, then one tick. The tick
    // reads what lies under the pointer only once the refresh interval has
    // passed since its last read; the wait makes sure it has.
    void pointAt(QWidget* widget, QPoint at) {
        QTest::mouseMove(widget, at);
        QCursor::setPos(widget->mapToGlobal(at));
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(
            std::chrono::duration<double>(VandrelCursorModel::refreshInterval * 1.2));
        overlay->tick();
    }
    const VandrelCursorPyramid& pyramid() const { return overlay->model().pyramid(); }
    bool cursorHidden() const { return window.cursor().shape() == Qt::BitmapCursor; }

    QApplication& app = test::qtApp();
    QWidget window;
    QPushButton* button = nullptr;
    QLineEdit* field = nullptr;
    QWidget* panel = nullptr;
    QWidget* surface = nullptr;
    VandrelCursorOverlay* overlay = nullptr;
};

TEST_F(CursorWindow, AButtonTurnsThePointerIntoItsPointerFormAndTextShowsTheSystemCursor) {
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    pointAt(button, {50, 15});
    EXPECT_TRUE(overlay->model().visible());
    EXPECT_DOUBLE_EQ(pyramid().morph, 1);
    EXPECT_TRUE(cursorHidden());

    pointAt(field, {50, 15});
    EXPECT_FALSE(overlay->model().visible());
    EXPECT_EQ(window.cursor().shape(), Qt::CrossCursor);

    button->setEnabled(false);
    pointAt(button, {50, 15});
    EXPECT_DOUBLE_EQ(pyramid().morph, 0);
}

TEST_F(CursorWindow, TheHighestRegionWinsWithItsOwnTint) {
    pointAt(surface, {50, 50});
    const auto& regions = overlay->store()->regions();
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_DOUBLE_EQ(pyramid().morph, 1); // interactive beats surface
    EXPECT_DOUBLE_EQ(pyramid().surfaceMorph, 0);
    EXPECT_NE(pyramid().trackRGB[2], 1.0); // the panel has no tint, so none applies

    vandrelCursorContext(panel, VandrelCursorContext::idle);
    pointAt(surface, {51, 50});
    EXPECT_DOUBLE_EQ(pyramid().surfaceMorph, 1);
    EXPECT_DOUBLE_EQ(pyramid().trackRGB[2], 1.0);

    surface->hide(); // hidden under the pointer: its region goes
    EXPECT_EQ(overlay->store()->regions().size(), 1u);
}

TEST_F(CursorWindow, EnablingAControlUnderARestingPointerSwitchesItsRegion) {
    panel->setEnabled(false);
    pointAt(panel, {5, 5});
    ASSERT_EQ(overlay->store()->regions().size(), 1u);
    EXPECT_EQ(overlay->store()->regions()[0].second.context, VandrelCursorContext::idle);
    panel->setEnabled(true);
    EXPECT_EQ(overlay->store()->regions()[0].second.context, VandrelCursorContext::interactive);
}

TEST_F(CursorWindow, MenusDialogsAndSwitchingOffHideThePointer) {
    const auto shownOver = [&](auto&& change) {
        pointAt(button, {50, 15});
        EXPECT_TRUE(overlay->model().visible());
        change();
        overlay->tick();
        return overlay->model().visible();
    };
    EXPECT_FALSE(shownOver([&] { overlay->enabled = false; }));
    EXPECT_EQ(window.cursor().shape(), Qt::CrossCursor);
    overlay->enabled = true;

    QMenu outer, inner;
    outer.addAction("one");
    inner.addAction("two");
    EXPECT_FALSE(shownOver([&] { outer.popup({0, 0}); }));
    inner.popup({0, 0});
    outer.hide();
    overlay->tick();
    EXPECT_FALSE(overlay->model().visible()); // the inner menu still tracks
    inner.hide();
    QMenu unmatched;
    unmatched.hide(); // a hide without a show leaves the depth at nothing
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pointAt(button, {50, 15});
    EXPECT_TRUE(overlay->model().visible());

    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    EXPECT_FALSE(shownOver([&] { sheet.show(); }));
    sheet.hide();
}

// The pointer's place comes from the window's own events: leaving the window
// hides the pyramid until the pointer comes back, with no mouse tracking on.
TEST_F(CursorWindow, ThePointerLeavingTheWindowHidesItUntilItComesBack) {
    ASSERT_FALSE(window.hasMouseTracking());
    pointAt(button, {50, 15});
    EXPECT_TRUE(overlay->model().visible());

    QEvent left(QEvent::Leave); // as the platform tells the window
    QCoreApplication::sendEvent(window.windowHandle(), &left);
    overlay->tick();
    EXPECT_FALSE(overlay->model().visible());
    EXPECT_EQ(window.cursor().shape(), Qt::CrossCursor);

    pointAt(button, {40, 15});
    EXPECT_TRUE(overlay->model().visible());
}

} // namespace
} // namespace kr
