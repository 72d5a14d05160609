/*
 * Exercises the task queues on two kinds of clock. The manual queue's time moves only when a test
 * advances or stalls it, so due times and tick counts can be compared exactly. The serial queue
 * has its own thread and real time, so its tests wait on a future, a sync or a stop before they
 * read what the tasks wrote.
 */
#include "Platform/Queues/ManualMainQueue.h"
#include "Platform/Queues/RepeatingTimer.h"
#include "Platform/Queues/SerialQueue.h"
#include "Platform/Queues/TaskQueue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;

TEST(ManualMainQueue, RunsPostedWorkInOrderAndDelayedWorkWhenDue) {
    ManualMainQueue queue;
    std::vector<std::string> order;
    queue.postAfter(20ms, [&] { order.push_back("late"); });
    queue.post([&] { order.push_back("first"); });
    queue.post([&] {
        order.push_back("second");
        queue.post([&] { order.push_back("posted while running"); });
    });
    auto cancelled = queue.postAfter(10ms, [&] { order.push_back("cancelled"); });
    cancelled.cancel();

    // Three tasks ran: the two posted ones and the one posted by "second" while the queue was
    // draining. The 20 ms task is not yet due at time 0.
    EXPECT_EQ(queue.runDue(), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "posted while running"}));
    queue.advance(19ms);
    EXPECT_EQ(order.size(), 3u);
    // 19 + 1 = 20 ms: a task runs once the clock reaches its due time exactly, not only when it
    // has passed.
    queue.advance(1ms);
    EXPECT_EQ(order.back(), "late");
    EXPECT_EQ(queue.now(), 20ms);
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(ManualMainQueue, AcceptsWorkFromOtherThreads) {
    ManualMainQueue queue;
    std::atomic<bool> onMain{false};
    std::thread([&] {
        EXPECT_FALSE(queue.isMainThread());
        queue.post([&] { onMain = queue.isMainThread(); });
    }).join();
    // The join above guarantees that the post is in the queue by now; the thread that drains the
    // queue is the one that counts as main.
    queue.runDue();
    EXPECT_TRUE(onMain);
}

TEST(RepeatingTimer, TicksEveryIntervalUntilInvalidated) {
    ManualMainQueue queue;
    int ticks = 0;
    auto timer = std::make_unique<RepeatingTimer>(queue, 10ms, [&] { ++ticks; });
    // One step of 35 ms spans the due times 10, 20 and 30, and each gives its own tick.
    queue.advance(35ms);
    EXPECT_EQ(ticks, 3);
    timer->invalidate();
    queue.advance(50ms);
    EXPECT_EQ(ticks, 3);
    timer.reset();
    queue.advance(50ms);
    EXPECT_EQ(ticks, 3);
}

TEST(RepeatingTimer, ATickMayInvalidateItsOwnTimer) {
    ManualMainQueue queue;
    int ticks = 0;
    // The callback needs the timer before it is constructed, so it goes through a pointer. That is
    // set before the first advance, and no tick can come earlier.
    RepeatingTimer* self = nullptr;
    RepeatingTimer timer(queue, 5ms, [&] {
        if (++ticks == 2) self->invalidate();
    });
    self = &timer;
    // 100 ms has room for 20 ticks of 5 ms; the second one ends them, from within the callback.
    queue.advance(100ms);
    EXPECT_EQ(ticks, 2);
}

TEST(SerialQueue, RunsWorkInOrderOnItsOwnNamedThread) {
    SerialQueue queue("korvalin.test.serial.queue");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i)
        queue.post([&order, i] { order.push_back(i); });
    // Linux limits a thread name to 15 characters and a terminator, so the queue's longer name is
    // expected cut off after "korvalin.test.s".
    char name[16] = {};
    // The sync also serves as a barrier: the 100 tasks posted before it have run when it returns,
    // so the order can then be read without a lock.
    queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_EQ(std::string(name), "korvalin.test.s");
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInline) {
    SerialQueue queue("nested");
    // The inner sync is called on the queue's own thread. If it queued its work and waited, it
    // would wait for itself forever; run inline, it gives 7, and the outer one 8.
    int value = queue.sync([&] { return queue.sync([] { return 7; }) + 1; });
    EXPECT_EQ(value, 8);
}

TEST(SerialQueue, DelayedWorkRunsAfterItsDelayUnlessCancelled) {
    SerialQueue queue("delays");
    std::atomic<int> ran{0};
    std::promise<void> done;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    // The plain variable needs no atomic: it is written before the promise is set and read only
    // after the wait on its future.
    queue.postAfter(20ms, [&] {
        waited = std::chrono::steady_clock::now() - start;
        done.set_value();
    });
    queue.postAfter(5ms, [&] { ++ran; }).cancel();
    done.get_future().wait();
    // A lower bound only: load can make the wait longer, never shorter.
    EXPECT_GE(waited, 20ms);
    EXPECT_EQ(ran, 0);
}

TEST(SerialQueue, ATaskThatThrowsIsReportedAndTheQueueGoesOn) {
    SerialQueue queue("korvalin.test-throw");
    testing::internal::CaptureStdout();
    queue.post([] { throw std::runtime_error("no memory for the spectrum"); });
    // An int is no std::exception and has no message, so its report ends after "a task failed".
    queue.post([] { throw 42; });
    queue.postAfter(1ms, [] { throw std::bad_alloc(); });
    std::promise<void> after;
    // Due after the 1 ms task, so once this has run, all three failures have been reported.
    queue.postAfter(5ms, [&] { after.set_value(); });
    after.get_future().wait();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "korvalin.test-throw: a task failed: no memory for the spectrum\n"
              "korvalin.test-throw: a task failed\n"
              "korvalin.test-throw: a task failed: std::bad_alloc\n");
}

TEST(SerialQueue, StopRunsPostedWorkAndDropsWhatComesLater) {
    // Declared before the queue, so that it outlives the thread whose tasks count in it.
    std::atomic<int> ran{0};
    SerialQueue queue("stopping");
    for (int i = 0; i < 10; ++i)
        queue.post([&] {
            std::this_thread::sleep_for(1ms); // work that takes a while; how long decides nothing
            ++ran;
        });
    // Not due when the queue stops, so it is dropped; had it run, the count would be 110.
    queue.postAfter(10s, [&] { ran += 100; });
    queue.stop();
    EXPECT_EQ(ran, 10);
    queue.post([&] { ran += 1000; });
    // A second stop is allowed, and does not bring back the task posted after the first.
    queue.stop();
    EXPECT_EQ(ran, 10);
}

TEST(TaskQueue, RepeatingTicksStayOnTheirGridAfterALateTick) {
    // Starting at 100 ms puts the 5 ms grid at 105, 110, 115, 120, 125 and 130.
    ManualMainQueue queue(100ms);
    TaskQueue& tasks = queue;
    std::vector<TaskQueue::Duration> ticks;
    auto timer = tasks.repeat(5ms, [&] { ticks.push_back(queue.now()); });
    queue.advance(5ms);
    queue.stall(7ms); // the queue was busy: tick 2 (due at 110 ms) runs at 112 ms
    queue.runDue();
    // 112 + 3 = 115 ms: the next tick falls on the grid, not 5 ms after the late one at 117.
    queue.advance(3ms);
    queue.stall(11ms); // ticks 4 and 5 are missed and run once, late
    queue.runDue();
    // 115 + 11 = 126 ms was the late tick, and 4 ms more reaches 130, again a grid point.
    queue.advance(4ms);
    EXPECT_EQ(ticks, (std::vector<TaskQueue::Duration>{105ms, 112ms, 115ms, 126ms, 130ms}));
    timer.cancel();
    queue.advance(1s);
    EXPECT_EQ(ticks.size(), 5u);
}

TEST(TaskQueue, AdvancingRunsTimersAndDelayedWorkInDueOrder) {
    ManualMainQueue queue;
    TaskQueue& tasks = queue;
    std::vector<std::string> order;
    auto sweep = tasks.repeat(10s, [&] { order.push_back("sweep"); });
    tasks.postAfter(30s, [&] { order.push_back("back-off"); });
    tasks.postAfter(15s, [&] { order.push_back("retry"); });
    // The sweep is due at 10, 20 and 30 s, the retry at 15. At 30 s the back-off and the third
    // sweep fall due together, and the back-off is expected first.
    queue.advance(30s);
    EXPECT_EQ(order, (std::vector<std::string>{"sweep", "retry", "sweep", "back-off", "sweep"}));
    EXPECT_EQ(queue.now(), 30s);
}

TEST(TaskQueue, SyncFromAnotherThreadReturnsTheValue) {
    SerialQueue queue("kr.test.sync");
    TaskQueue& tasks = queue;
    int result = 0;
    // A result of -1 would mean that the work ran on the calling thread instead of the queue's.
    std::thread([&] { result = tasks.sync([&] { return queue.isCurrent() ? 42 : -1; }); }).join();
    EXPECT_EQ(result, 42);
    EXPECT_GT(tasks.now().count(), 0);
}

} // namespace
} // namespace kr
