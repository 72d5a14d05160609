#include "Platform/Qt/QtMainQueue.h"

#include "Platform/Qt/TiedSubscription.h"
#include "Platform/Queues/Observable.h"
#include "Platform/Queues/RepeatingTimer.h"
#include "Views/QtTestApp.h"

#include <QElapsedTimer>
#include <QObject>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;

class QtMainQueueTest : public testing::Test {
protected:
    // Runs Qt's event loop until the condition holds or two seconds pass.
    template <class F> bool runUntil(F done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
    void runFor(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    QApplication& app = test::qtApp();
    QtMainQueue queue;
};

TEST_F(QtMainQueueTest, WorkFromOtherThreadsRunsOnTheMainThreadInOrder) {
    std::vector<int> order;
    bool allOnMain = true;
    EXPECT_TRUE(queue.isMainThread());
    std::thread([&] {
        EXPECT_FALSE(queue.isMainThread());
        for (int i = 0; i < 100; ++i)
            queue.post([&, i] {
                allOnMain = allOnMain && queue.isMainThread();
                order.push_back(i);
            });
    }).join();
    ASSERT_TRUE(runUntil([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnMain);
}

TEST_F(QtMainQueueTest, DelayedWorkRunsWhenDueUnlessCancelled) {
    std::vector<std::string> ran;
    QElapsedTimer clock;
    clock.start();
    qint64 lateAt = 0;
    queue.postAfter(30ms, [&] {
        ran.push_back("late");
        lateAt = clock.elapsed();
    });
    queue.postAfter(10ms, [&] { ran.push_back("cancelled"); }).cancel();
    CancelToken fromThread;
    std::thread([&] {
        fromThread = queue.postAfter(5ms, [&] { ran.push_back("cancelled too"); });
        fromThread.cancel();
    }).join();
    ASSERT_TRUE(runUntil([&] { return !ran.empty(); }));
    runFor(60); // let anything cancelled have its chance
    EXPECT_EQ(ran, (std::vector<std::string>{"late"}));
    EXPECT_GE(lateAt, 30);
}

TEST_F(QtMainQueueTest, RepeatingTimerRunsOnIt) {
    int ticks = 0;
    RepeatingTimer timer(queue, 5ms, [&] {
        if (++ticks == 3) timer.invalidate();
    });
    ASSERT_TRUE(runUntil([&] { return ticks == 3; }));
    runFor(30);
    EXPECT_EQ(ticks, 3);
}

TEST_F(QtMainQueueTest, ATiedSubscriptionEndsWithItsObject) {
    Observable<int> value;
    int calls = 0;
    auto* owner = new QObject;
    tieSubscription(*owner, value.subscribe([&](const int&) { ++calls; }));
    value = 1;
    delete owner;
    value = 2;
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace kr
