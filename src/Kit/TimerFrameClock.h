#pragma once

#include "Kit/FrameClock.h"

#include <QTimer>

namespace kr {

// The app's frame clock: a precise 16 ms timer on the main thread, started by
// the first subscriber and stopped when the last one leaves.
class TimerFrameClock final : public FrameClock {
public:
    TimerFrameClock();

    FrameTick current() const override;
    bool timerActive() const { return timer_.isActive(); }

protected:
    void start() override;
    void stop() override;

private:
    QTimer timer_;
    double last_ = 0;
};

} // namespace kr
