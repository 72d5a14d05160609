#pragma once

#include "Kit/FrameClock.h"

namespace kr {

// A frame clock driven by hand (tests): each tick says its own time.
class ManualFrameClock final : public FrameClock {
public:
    FrameTick current() const override { return {now_.seconds, 0, now_.wallSeconds}; }

    // Delivers one frame with all three values as given.
    void tick(double seconds, double dt, double wallSeconds);
    // Delivers the frame dt seconds after the last one, on both clocks.
    void advance(double dt);

protected:
    void start() override {}
    void stop() override {}

private:
    FrameTick now_;
};

} // namespace kr
