#include "KorvalinStream/VXHostClock.h"

#include "Platform/Time/HostClock.h"

#include <atomic>

namespace kr::VXHostClock {

namespace {

// Linux stamps audio with CLOCK_MONOTONIC nanoseconds: the system time base is 1/1.
constexpr TimeBase systemTimeBase{1, 1};

std::atomic<const ScopedTestSource*> testSource{nullptr};

TimeBase timeBase() {
    const auto* source = testSource.load(std::memory_order_acquire);
    return source ? source->timeBase : systemTimeBase;
}

// floor(value x numer / denom) without forming the full product.
uint64_t scale(uint64_t value, uint64_t numer, uint64_t denom) {
    if (numer == denom) return value;
    return (value / denom) * numer + ((value % denom) * numer) / denom;
}

} // namespace

uint64_t nowNs() {
    const auto* source = testSource.load(std::memory_order_acquire);
    return source ? source->now() : hostTimeNanos();
}

uint64_t ticksToNs(uint64_t ticks) {
    const auto base = timeBase();
    return scale(ticks, base.numer, base.denom);
}

uint64_t nsToTicks(uint64_t ns) {
    const auto base = timeBase();
    return scale(ns, base.denom, base.numer);
}

void warmUp() {
    // The time base is a constant here; kept so callers need not know that.
}

ScopedTestSource::ScopedTestSource(std::function<uint64_t()> now, TimeBase timeBase)
    : now(std::move(now)), timeBase(timeBase) {
    testSource.store(this, std::memory_order_release);
}

ScopedTestSource::~ScopedTestSource() {
    testSource.store(nullptr, std::memory_order_release);
}

} // namespace kr::VXHostClock
