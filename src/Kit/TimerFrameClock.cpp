#include "Kit/TimerFrameClock.h"

#include "Platform/Time/ReferenceDate.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kr {

namespace {

constexpr double kPeriod = 1.0 / 60;

double monotonicSeconds() {
    const std::chrono::duration<double> since = std::chrono::steady_clock::now().time_since_epoch();
    return since.count();
}

} // namespace

TimerFrameClock::TimerFrameClock() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // Before the delivery, in which the last watcher may leave and stop it.
        scheduleNext();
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
    started_ = last_ = monotonicSeconds();
    due_ = 0;
    scheduleNext();
}

// A timer counts whole milliseconds: each wait is rounded up to the next one,
// so that no tick comes early and the grid keeps the rate at sixty.
void TimerFrameClock::scheduleNext() {
    const double elapsed = monotonicSeconds() - started_;
    due_ = std::max(due_ + 1, static_cast<int64_t>(std::floor(elapsed / kPeriod)) + 1);
    const double wait = static_cast<double>(due_) * kPeriod - elapsed;
    timer_.start(static_cast<int>(std::ceil(wait * 1000)));
}

void TimerFrameClock::stop() {
    timer_.stop();
}

} // namespace kr
