#pragma once

#include "Platform/MainQueue.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace kr {

// A main queue driven by hand, with its own clock: tests post work, then run
// what is due or advance time. Other threads may post to it.
class ManualMainQueue final : public MainQueue {
public:
    ManualMainQueue();

    void post(Work work) override;
    CancelToken postAfter(Duration delay, Work work) override;
    bool isMainThread() const override;

    Duration now() const;
    // Runs every piece of work that is due, including work it posts that is due.
    // Returns how many ran.
    int runDue();
    // Moves the clock forward step by step, running work at its due time.
    int advance(Duration by);
    size_t pending() const;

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
    Duration now_{0};
    std::thread::id mainThread_;
};

} // namespace kr
