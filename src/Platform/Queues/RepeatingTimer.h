#pragma once

#include "Platform/Queues/MainQueue.h"

#include <functional>
#include <memory>

namespace kr {

// Calls tick on the main queue every interval until invalidated or destroyed.
class RepeatingTimer {
public:
    RepeatingTimer(MainQueue& queue, MainQueue::Duration interval, std::function<void()> tick);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void invalidate();
    bool isValid() const;

private:
    struct State;
    static void schedule(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace kr
