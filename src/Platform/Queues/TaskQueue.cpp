/*
 * Builds two services on a queue's own post() and postAfter(): a call that waits until its work
 * has run, and a repeating tick that schedules itself again after each run.
 */
#include "Platform/Queues/TaskQueue.h"

#include <algorithm>
#include <future>
#include <memory>

namespace kr {

namespace {

struct Repeat {
    TaskQueue& queue;
    TaskQueue::Duration start;
    TaskQueue::Duration period;
    std::function<void()> tick;
    CancelToken token;
    int64_t index = 0;
};

void scheduleNext(const std::shared_ptr<Repeat>& repeat) {
    auto& queue = repeat->queue;
    // With start 0 and period 10, a first tick that ends at 34 gives max(2, 34 / 10 + 1) = 4, so
    // the next is due at 40 and those for 20 and 30 are left out.
    const auto elapsed = queue.now() - repeat->start;
    // Past deadlines collapse into the next one that has not passed.
    repeat->index = std::max(repeat->index + 1, elapsed / repeat->period + 1);
    const auto due = repeat->start + repeat->index * repeat->period;
    queue.postAfter(std::max(due - queue.now(), TaskQueue::Duration{0}), [repeat] {
        if (repeat->token.isCancelled()) return;
        repeat->tick();
        // Tested again because the tick may have cancelled its own token; nothing is then left in
        // the queue.
        if (!repeat->token.isCancelled()) scheduleNext(repeat);
    });
}

} // namespace

void TaskQueue::runSync(const Work& work) {
    if (isCurrent()) return work();
    // A packaged task cannot be copied into a Work, so the posted lambda refers to this one.
    // done.get() waits for it and rethrows here whatever the work threw.
    std::packaged_task<void()> task(work);
    auto done = task.get_future();
    post([&task] { task(); });
    done.get();
}

CancelToken TaskQueue::repeat(Duration period, std::function<void()> tick) {
    // A period of zero or less becomes one nanosecond, since scheduleNext divides by it.
    auto state = std::make_shared<Repeat>(
        Repeat{*this, now(), std::max(period, Duration{1}), std::move(tick), {}, 0});
    CancelToken token = state->token;
    scheduleNext(state);
    return token;
}

} // namespace kr
