#pragma once

#include "Platform/Queues/Observable.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kr {

// One frame of the frame clock: monotonic seconds, the time since the last
// frame, and the wall-clock time as seconds since 1 January 2001 UTC.
struct FrameTick {
    double seconds = 0;
    double dt = 0;
    double wallSeconds = 0;
};

// The one clock that animations step from: a main-thread tick of about 60 Hz
// that runs only while someone subscribes. Main thread only.
class FrameClock {
public:
    using Handler = std::function<void(const FrameTick&)>;

    FrameClock();
    virtual ~FrameClock();
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    [[nodiscard]] Subscription subscribe(Handler handler);
    bool isRunning() const { return subscribers_ > 0; }
    // How many frames have been delivered: a view that draws once per frame
    // compares it with the frame it drew last.
    int64_t frames() const { return frames_; }
    // The time now, for an animation that starts between ticks (dt is 0).
    virtual FrameTick current() const = 0;

    // The installed clock, else the app's 60 Hz clock on Qt's event loop.
    static FrameClock& main();
    static void install(FrameClock* clock);

protected:
    void deliver(const FrameTick& tick) {
        ++frames_;
        ticks_.set(tick);
    }
    virtual void start() = 0;
    virtual void stop() = 0;

private:
    Observable<FrameTick, ChangeTest::always> ticks_;
    int subscribers_ = 0;
    int64_t frames_ = 0;
    std::shared_ptr<FrameClock*> self_;
};

} // namespace kr
