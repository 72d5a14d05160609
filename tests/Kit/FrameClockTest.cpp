/*
 * Tests the frame clocks along with two helpers other widget tests lean on, the reduced motion
 * setting and rendering to an image. Both clocks hand ticks to subscribers and run only while a
 * subscription is held. The timer clock needs the event loop to deliver ticks, whereas the manual
 * one moves only when told to.
 */
#include "Kit/ManualFrameClock.h"
#include "Kit/ReduceMotion.h"
#include "Kit/RenderToImage.h"
#include "Kit/TimerFrameClock.h"
#include "Platform/Time/ReferenceDate.h"
#include "Views/QtTestApp.h"
#include "support/ScopedDefaults.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace kr {
namespace {

TEST(FrameClock, TheTimerRunsOnlyWhileSomeoneWatches) {
    test::qtApp();
    TimerFrameClock clock;
    EXPECT_FALSE(clock.timerActive());
    std::vector<FrameTick> ticks;
    Subscription first = clock.subscribe([&](const FrameTick& t) { ticks.push_back(t); });
    Subscription second = clock.subscribe([](const FrameTick&) {});
    EXPECT_TRUE(clock.timerActive());
    QElapsedTimer waited;
    waited.start();
    // Needs three ticks to compare two gaps; the two-second limit turns a dead timer into a
    // failure instead of a hang.
    while (ticks.size() < 3 && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_GE(ticks.size(), 3u);
    for (size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GT(ticks[i].seconds, ticks[i - 1].seconds);
        EXPECT_DOUBLE_EQ(ticks[i].dt, ticks[i].seconds - ticks[i - 1].seconds);
    }
    const double wallNow = secondsSinceReferenceDate(std::chrono::system_clock::now());
    EXPECT_NEAR(ticks.back().wallSeconds, wallNow, 5.0) << "seconds since 2001, as merges stamp";
    // One watcher is still left, so the timer may stop only after the second reset.
    first.reset();
    EXPECT_TRUE(clock.timerActive());
    second.reset();
    EXPECT_FALSE(clock.timerActive());
}

TEST(FrameClock, ManualClockSetsAllThreeAndAWatcherMayLeaveDuringATick) {
    ManualFrameClock clock;
    std::vector<FrameTick> heard;
    // Declared before subscribing so that the callback can capture it and drop its own
    // subscription in the middle of a tick.
    Subscription token;
    token = clock.subscribe([&](const FrameTick& t) {
        heard.push_back(t);
        if (heard.size() == 2) token.reset();
    });
    EXPECT_TRUE(clock.isRunning());
    clock.tick(10.0, 0.5, 700'000'000.0);
    clock.advance(0.25);
    clock.advance(0.25);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].seconds, 10.25);
    EXPECT_EQ(heard[1].dt, 0.25);
    EXPECT_EQ(heard[1].wallSeconds, 700'000'000.25);
    EXPECT_FALSE(clock.isRunning());
    // The second advance still moved the clock, from 10.25 to 10.5, though nobody was left to hear
    // it.
    EXPECT_EQ(clock.current().seconds, 10.5);
}

TEST(ReduceMotion, FollowsItsDefaultsKeyAndIsOffWhenAbsent) {
    test::ScopedDefaults scoped;
    EXPECT_FALSE(reduceMotion());
    scoped.defaults().set(kReduceMotionKey, true);
    EXPECT_TRUE(reduceMotion());
    // A value of the wrong type reads as off; it is not converted.
    scoped.defaults().set(kReduceMotionKey, std::string("yes"));
    EXPECT_FALSE(reduceMotion());
}

// Fills its left half red and its right half blue.
class HalfAndHalf final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(0, 0, width() / 2.0, height()), Qt::red);
        p.fillRect(QRectF(width() / 2.0, 0, width() / 2.0, height()), Qt::blue);
    }
};

TEST(RenderToImage, PaintsAtTheSizeAndPixelRatioAskedAndSavesPNG) {
    test::qtApp();
    HalfAndHalf widget;
    const QImage image = renderToImage(widget, QSize(40, 10), 2.0);
    EXPECT_EQ(image.size(), QSize(80, 20));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    // The middle is at 20 points, which at ratio 2 is pixel 40. Pixels 39 and 40 therefore sit on
    // either side of a sharp edge, and painting at ratio 1 and scaling up could blur it.
    EXPECT_EQ(image.pixelColor(39, 10), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(40, 10), QColor(Qt::blue));
    test::TempDir dir;
    ASSERT_TRUE(savePNG(image, dir / "half.png"));
    EXPECT_EQ(QImage(QString::fromStdString((dir / "half.png").string())).size(), QSize(80, 20));
    // The parent folder does not exist: saving reports failure and does not create it.
    EXPECT_FALSE(savePNG(image, dir / "missing/half.png"));
}

} // namespace
} // namespace kr
