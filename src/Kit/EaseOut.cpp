/*
 * Turns frame ticks into calls of one step function, measured from the start time that run
 * records.
 */
#include "Kit/EaseOut.h"

#include <algorithm>
#include <utility>

namespace kr {

void EaseOut::run(double duration, Step step) {
    start_ = clock_.current().seconds;
    duration_ = duration;
    step_ = std::move(step);
    step_(0);
    // A run that interrupts another keeps the existing subscription.
    if (!ticks_) ticks_ = clock_.subscribe([this](const FrameTick& frame) { tick(frame); });
}

double EaseOut::eased(double linear) {
    const double left = 1 - std::clamp(linear, 0.0, 1.0);
    // Half the time gives 1 - 0.5 * 0.5 = 0.75.
    return 1 - left * left;
}

void EaseOut::tick(const FrameTick& frame) {
    const double linear = duration_ > 0 ? (frame.seconds - start_) / duration_ : 1;
    if (linear < 1) {
        step_(eased(linear));
        return;
    }
    // The last step may end the owner.
    const Step last = std::move(step_);
    // Let go before the last call, so that a step which calls run again subscribes afresh.
    ticks_.reset();
    last(1);
}

} // namespace kr
