/*
 * Turns single delayed posts into a repeating timer: each run schedules the next one, and queued
 * work holds just a weak pointer, so it does not keep the state of a destroyed timer alive.
 */
#include "Platform/Queues/RepeatingTimer.h"

namespace kr {

struct RepeatingTimer::State {
    MainQueue& queue;
    MainQueue::Duration interval;
    std::function<void()> tick;
    bool valid = true;
    CancelToken pending;
};

RepeatingTimer::RepeatingTimer(MainQueue& queue, MainQueue::Duration interval,
                               std::function<void()> tick)
    : state_(std::make_shared<State>(State{queue, interval, std::move(tick), true, {}})) {
    schedule(state_);
}

RepeatingTimer::~RepeatingTimer() {
    invalidate();
}

void RepeatingTimer::invalidate() {
    state_->valid = false;
    state_->pending.cancel();
}

bool RepeatingTimer::isValid() const {
    return state_->valid;
}

void RepeatingTimer::schedule(const std::shared_ptr<State>& state) {
    std::weak_ptr<State> weak = state;
    // Each round replaces the token, so invalidate() cancels the latest post. The delay counts
    // from this run: at an interval of 100 ms, a run 30 ms late moves the later ones by 30 ms too.
    state->pending = state->queue.postAfter(state->interval, [weak] {
        // Holds the state, and the tick function in it, even if the tick destroys the timer.
        auto strong = weak.lock();
        if (!strong || !strong->valid) return;
        // Schedule first so that a tick may invalidate its own timer.
        schedule(strong);
        strong->tick();
    });
}

} // namespace kr
