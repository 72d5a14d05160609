#pragma once

#include <cstdint>
#include <functional>

// The stream module's time source: the monotonic clock the audio layer stamps
// its buffers with, and the conversion between host ticks and nanoseconds.
// Callable from any thread, the render thread included.
namespace kr::VXHostClock {

uint64_t nowNs();
uint64_t ticksToNs(uint64_t ticks);
uint64_t nsToTicks(uint64_t ns);
// Reads the time base now, so that no audio callback is the first to read it.
void warmUp();

// One host tick lasts numer / denom nanoseconds.
struct TimeBase {
    uint64_t numer = 1;
    uint64_t denom = 1;
};

// Replaces the clock and the time base while alive, for tests. `now` is called
// on whatever thread reads the clock. Not nestable.
class ScopedTestSource {
public:
    explicit ScopedTestSource(std::function<uint64_t()> now, TimeBase timeBase = {});
    ~ScopedTestSource();
    ScopedTestSource(const ScopedTestSource&) = delete;
    ScopedTestSource& operator=(const ScopedTestSource&) = delete;

    std::function<uint64_t()> now;
    TimeBase timeBase;
};

} // namespace kr::VXHostClock
