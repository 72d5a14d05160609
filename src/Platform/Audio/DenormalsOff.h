#pragma once

#include <cstdint>

namespace kr {

// Flush-to-zero and denormals-are-zero for the life of the object, on the
// calling thread; the previous mode comes back on exit. Audio callbacks run
// on threads we do not own, and a decaying meter or filter that reaches the
// subnormal range costs many times a normal operation on most CPUs. A no-op
// where the CPU has no such mode.
class DenormalsOff {
public:
    DenormalsOff();
    ~DenormalsOff();
    DenormalsOff(const DenormalsOff&) = delete;
    DenormalsOff& operator=(const DenormalsOff&) = delete;

private:
    uint64_t saved_;
};

} // namespace kr
