#pragma once

#include <cstdint>

namespace kr {

// Monotonic host time in nanoseconds; one clock for the audio layer and the
// stream module so their time stamps compare directly.
uint64_t hostTimeNanos();

} // namespace kr
