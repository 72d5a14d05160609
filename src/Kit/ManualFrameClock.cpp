/*
 * Stores the given time before delivering it, so a handler that calls current gets this frame's
 * time.
 */
#include "Kit/ManualFrameClock.h"

namespace kr {

void ManualFrameClock::tick(double seconds, double dt, double wallSeconds) {
    now_ = {seconds, dt, wallSeconds};
    deliver(now_);
}

void ManualFrameClock::advance(double dt) {
    tick(now_.seconds + dt, dt, now_.wallSeconds + dt);
}

} // namespace kr
