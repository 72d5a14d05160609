/*
 * Counts subscribers so that the clock starts with the first and stops with the last, and picks
 * the clock that main returns.
 */
#include "Kit/FrameClock.h"

#include "Kit/TimerFrameClock.h"

namespace kr {

namespace {
FrameClock* installed = nullptr;
}

FrameClock::FrameClock() : self_(std::make_shared<FrameClock*>(this)) {
}

FrameClock::~FrameClock() {
    // Expires the weak pointers held by subscriptions, so one that ends after the clock no longer
    // touches its count.
    self_.reset();
}

Subscription FrameClock::subscribe(Handler handler) {
    Subscription inner = ticks_.subscribe(std::move(handler));
    if (subscribers_++ == 0) start();
    std::weak_ptr<FrameClock*> weak = self_;
    return Subscription([weak, inner = std::make_shared<Subscription>(std::move(inner))] {
        // The handler is detached first, then the count drops and may stop the clock.
        inner->reset();
        if (auto self = weak.lock(); self && --(*self)->subscribers_ == 0) (*self)->stop();
    });
}

FrameClock& FrameClock::main() {
    if (installed) return *installed;
    // Made on first use and kept: it must outlive every view that watches it.
    static auto* shared = new TimerFrameClock;
    return *shared;
}

void FrameClock::install(FrameClock* clock) {
    installed = clock;
}

} // namespace kr
