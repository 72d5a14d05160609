#include "Platform/Qt/QtWindowControl.h"

#include "Views/QtTestApp.h"

#include <QElapsedTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace kr {
namespace {

class QtWindowControlTest : public testing::Test {
protected:
    std::unique_ptr<QWidget> shown(const char* title) {
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(title);
        window->resize(200, 100);
        window->show();
        return window;
    }
    template <class F> bool settle(F done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
    bool activate(QWidget& window) {
        window.activateWindow();
        return settle([&] { return QApplication::activeWindow() == &window; });
    }

    QApplication& app = test::qtApp();
    QtWindowControl control;
};

TEST_F(QtWindowControlTest, ZoomHideAndShowAll) {
    auto a = shown("A");
    auto b = shown("B");
    ASSERT_TRUE(activate(*a));

    control.zoomActiveWindow();
    EXPECT_TRUE(a->isMaximized());
    control.zoomActiveWindow();
    EXPECT_FALSE(a->isMaximized());

    b->showMaximized();
    control.hideApp();
    EXPECT_TRUE(a->isMinimized());
    EXPECT_TRUE(b->isMinimized());
    control.showAllApps();
    EXPECT_FALSE(a->isMinimized());
    EXPECT_TRUE(b->isMaximized()); // back as it was
}

TEST_F(QtWindowControlTest, CyclingActivatesTheNextTitledWindow) {
    auto a = shown("A");
    auto untitled = shown("");
    auto b = shown("B");
    ASSERT_TRUE(activate(*b));
    control.cycleWindows();
    EXPECT_TRUE(settle([&] { return QApplication::activeWindow() == a.get(); }));
    control.cycleWindows();
    EXPECT_TRUE(settle([&] { return QApplication::activeWindow() == b.get(); }));
}

TEST_F(QtWindowControlTest, ClosingTheActiveWindow) {
    auto a = shown("A");
    ASSERT_TRUE(activate(*a));
    EXPECT_TRUE(control.hasActiveWindow());
    control.closeActiveWindow();
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(settle([&] { return !control.hasActiveWindow(); }));
    control.minimizeActiveWindow(); // no active window: nothing
}

} // namespace
} // namespace kr
