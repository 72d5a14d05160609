/*
 * Runs posted work by hand against a virtual clock. Work waits in a map keyed by due time and a
 * running number, so the first entry is the next to run and equal times keep their posting order.
 * popDue takes out one due item under the lock, runDue runs items with the lock released until
 * none is due, and advance moves the clock from one due time to the next, pumping at each.
 */
#include "Platform/Queues/ManualMainQueue.h"

namespace kr {

// The thread that constructs the queue counts as its main thread from then on.
ManualMainQueue::ManualMainQueue(Duration start)
    : now_(start), mainThread_(std::this_thread::get_id()) {
}

void ManualMainQueue::post(Work work) {
    postAfter(Duration{0}, std::move(work));
}

CancelToken ManualMainQueue::postAfter(Duration delay, Work work) {
    CancelToken token;
    std::lock_guard lock(mutex_);
    items_.emplace(Key{now_ + delay, sequence_++}, Item{std::move(work), token});
    return token;
}

bool ManualMainQueue::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

ManualMainQueue::Duration ManualMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

size_t ManualMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void ManualMainQueue::stall(Duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
}

void ManualMainQueue::runSync(const Work& work) {
    // Tests the thread and not isCurrent(), which is false outside the pump: the base class would
    // then post and wait for a pump that this very thread has to drive.
    if (isMainThread()) return work();
    TaskQueue::runSync(work);
}

bool ManualMainQueue::popDue(Item& item) {
    std::lock_guard lock(mutex_);
    auto first = items_.begin();
    if (first == items_.end() || first->first.first > now_) return false;
    item = std::move(first->second);
    items_.erase(first);
    return true;
}

int ManualMainQueue::runDue() {
    int ran = 0;
    Item item;
    while (popDue(item)) {
        // Cancelled work is only dropped here, when it falls due; until then pending() counts it,
        // and the returned total never does.
        if (item.token.isCancelled()) continue;
        ++running_;
        item.work();
        --running_;
        ++ran;
    }
    return ran;
}

int ManualMainQueue::advance(Duration by) {
    int ran = runDue();
    Duration target;
    {
        std::lock_guard lock(mutex_);
        // Fixed before stepping. From 0 with work due at 3 and 7, advance(5) runs the first with
        // the clock at 3, then stops at 5; work due at exactly 5 would run as well.
        target = now_ + by;
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            auto first = items_.begin();
            const bool dueBeforeTarget = first != items_.end() && first->first.first <= target;
            // The maximum keeps the clock from going backwards when the first item is already
            // overdue.
            now_ = dueBeforeTarget ? std::max(now_, first->first.first) : target;
            if (!dueBeforeTarget) break;
        }
        ran += runDue();
    }
    return ran + runDue();
}

} // namespace kr
