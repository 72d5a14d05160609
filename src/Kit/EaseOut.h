#pragma once

#include "Kit/FrameClock.h"

#include <functional>

namespace kr {

// A change eased out over a number of seconds of the frame clock: `run` hands
// `step` 0 at once, then on each frame the eased fraction done, and 1 on the
// last frame, after which it lets the clock go. Running again starts over.
class EaseOut {
public:
    using Step = std::function<void(double fraction)>;

    explicit EaseOut(FrameClock& clock = FrameClock::main()) : clock_(clock) {}

    void run(double duration, Step step);
    bool running() const { return static_cast<bool>(ticks_); }

    // The curve: fast at first, settling at the end.
    static double eased(double linear);

private:
    void tick(const FrameTick& frame);

    FrameClock& clock_;
    double start_ = 0;
    double duration_ = 0;
    Step step_;
    Subscription ticks_;
};

} // namespace kr
