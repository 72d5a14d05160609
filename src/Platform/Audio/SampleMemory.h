#pragma once

#include <cstddef>
#include <memory>

namespace kr {

// Gives back what allocateSamples() gave.
struct SampleMemoryRelease {
    // The mapping's length; 0 for memory from the heap.
    size_t mappedBytes = 0;
    void operator()(float* samples) const;
};

using SampleMemory = std::unique_ptr<float[], SampleMemoryRelease>;

// count floats, zeroed, every page already touched so that no first write
// faults in a real-time thread. From kMappedFrom bytes on, the memory is
// mapped in whole huge pages where the system gives them: a render that takes
// a buffer's worth from each of hundreds of tapes then walks far fewer page
// tables after its thread slept. A huge page holds 2 MiB; rounding up to
// whole ones adds at most as much as was asked for, and under 2 MiB. (Builds
// with the address sanitiser take every buffer from the heap.) Throws
// std::bad_alloc when the system has no memory, as new does.
SampleMemory allocateSamples(size_t count);

constexpr size_t kHugePageBytes = size_t{2} << 20;
constexpr size_t kMappedFrom = kHugePageBytes / 2;

} // namespace kr
