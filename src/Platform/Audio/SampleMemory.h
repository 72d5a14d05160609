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
// faults in a real-time thread. From kMappedFrom bytes on, the memory is a
// mapping of its own, kept in small pages even where the system would back it
// with huge ones: a render reads one stretch of each of hundreds of tapes per
// buffer, one page each in either size, and on the virtual machine measured
// every huge page it touches again after its thread rested cost over a
// microsecond, a small one some tens of nanoseconds. (Builds with the address
// sanitiser take every buffer from the heap.) Throws std::bad_alloc when the
// system has no memory, as new does.
SampleMemory allocateSamples(size_t count);

constexpr size_t kMappedFrom = size_t{1} << 20;

} // namespace kr
