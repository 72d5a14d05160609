#include "App/WindowFrameMemory.h"

#include "AppRig.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>

namespace kr {
namespace {

using namespace std::chrono_literals;

// A window whose frame memory waits on a queue driven by hand, and a count
// of the writes of its key (each one rewrites the defaults file).
struct FrameRig {
    FrameRig() {
        window.resize(300, 200);
        window.show();
        QCoreApplication::processEvents(); // the window system's answers to the show
        rememberWindowFrame(window, "test", defaults, still);
    }

    QtMainQueue& app = test::appQueue(); // the application, before any widget
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    ManualMainQueue still;
    int writes = 0;
    Subscription counted = defaults.subscribe("windowFrame.test", [this] { ++writes; });
    QWidget window;
};

// A drag of 200 steps, one a frame, saves once the window is still; closing
// saves again, and the saved frame is the last one.
TEST(WindowFrameMemory, TwoHundredResizeStepsWriteTheDefaultsAtMostTwice) {
    FrameRig rig;
    for (int step = 1; step <= 200; ++step) {
        if (step % 2) {
            rig.window.resize(300 + step, 200 + step);
        } else {
            rig.window.move(step, step);
        }
        QCoreApplication::processEvents();
        rig.still.advance(16ms);
    }
    EXPECT_EQ(rig.writes, 0) << "nothing is saved while the window moves";
    rig.still.advance(500ms);
    EXPECT_EQ(rig.writes, 1);
    rig.still.advance(10s);
    rig.window.close();
    EXPECT_EQ(rig.writes, 2);

    QWidget reopened;
    rememberWindowFrame(reopened, "test", rig.defaults, rig.still);
    EXPECT_EQ(reopened.size(), QSize(499, 399));
}

// A frame changed less than half a second before the application quits is
// saved as it quits.
TEST(WindowFrameMemory, AFrameStillWaitingIsSavedWhenTheApplicationQuits) {
    FrameRig rig;
    rig.window.resize(640, 480);
    QCoreApplication::processEvents();
    rig.still.advance(100ms);
    EXPECT_EQ(rig.writes, 0);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(rig.writes, 1);
    rig.still.advance(1s);
    EXPECT_EQ(rig.writes, 1) << "the waiting save was made once, at the quit";
    rig.window.hide();
}

} // namespace
} // namespace kr
