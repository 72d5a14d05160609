#include "Kit/TimerFrameClock.h"

#include "Platform/ReferenceDate.h"

#include <chrono>

namespace kr {

namespace {

double monotonicSeconds() {
    const std::chrono::duration<double> since = std::chrono::steady_clock::now().time_since_epoch();
    return since.count();
}

} // namespace

TimerFrameClock::TimerFrameClock() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(16);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        FrameTick tick = current();
        tick.dt = tick.seconds - last_;
        last_ = tick.seconds;
        deliver(tick);
    });
}

FrameTick TimerFrameClock::current() const {
    return {monotonicSeconds(), 0, secondsSinceReferenceDate(std::chrono::system_clock::now())};
}

void TimerFrameClock::start() {
    last_ = monotonicSeconds();
    timer_.start();
}

void TimerFrameClock::stop() {
    timer_.stop();
}

} // namespace kr
