#pragma once

#include "Kit/FrameClock.h"

#include <QTimer>
#include <cstdint>

namespace kr {

// The app's frame clock: sixty ticks a second from a precise timer on the
// main thread, started by the first subscriber and stopped when the last one
// leaves.
class TimerFrameClock final : public FrameClock {
public:
    TimerFrameClock();

    FrameTick current() const override;
    bool timerActive() const { return timer_.isActive(); }

protected:
    void start() override;
    void stop() override;

private:
    // Waits for the next tick due on the grid of sixty a second from the
    // start; ticks a late timer missed are left out, not caught up.
    void scheduleNext();

    QTimer timer_;
    double started_ = 0;
    int64_t due_ = 0;
    double last_ = 0;
};

} // namespace kr
