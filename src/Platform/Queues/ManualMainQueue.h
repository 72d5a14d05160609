#pragma once

#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/TaskQueue.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace kr {

// A main queue driven by hand, with its own clock: tests post work, then run
// what is due or advance time. Other threads may post to it. As a TaskQueue it
// stands in for a serial queue, so timers of minutes run in microseconds.
class ManualMainQueue final : public MainQueue, public TaskQueue {
public:
    using Work = TaskQueue::Work;
    using Duration = TaskQueue::Duration;

    explicit ManualMainQueue(Duration start = Duration{0});

    void post(Work work) override;
    CancelToken postAfter(Duration delay, Work work) override;
    bool isMainThread() const override;
    // True while the pump runs a piece of work: the test thread outside the
    // pump plays the part of the other threads that call in.
    bool isCurrent() const override { return isMainThread() && running_ > 0; }

    Duration now() const override;
    // Runs every piece of work that is due, including work it posts that is due.
    // Returns how many ran.
    int runDue();
    // Moves the clock forward step by step, running work at its due time.
    int advance(Duration by);
    size_t pending() const;
    // Moves the clock without running anything, as if the queue's thread had
    // been busy: what fell due meanwhile runs late, at the next runDue.
    void stall(Duration by);

protected:
    // Inline on the pumping thread; from another thread it waits for the pump.
    void runSync(const Work& work) override;

private:
    struct Item {
        Work work;
        CancelToken token;
    };
    using Key = std::pair<Duration, uint64_t>;

    bool popDue(Item& item);

    mutable std::mutex mutex_;
    std::map<Key, Item> items_;
    uint64_t sequence_ = 0;
    Duration now_;
    std::thread::id mainThread_;
    int running_ = 0; // touched on the main thread only
};

} // namespace kr
