#include "Platform/Audio/SampleMemory.h"

#include "Platform/Audio/SanitizerBuild.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace kr {

namespace {

#if defined(KR_ADDRESS_SANITIZER)
// The address sanitiser watches the heap only: its builds keep every buffer
// there, where an overrun is caught.
constexpr size_t kMapFrom = SIZE_MAX;
#else
constexpr size_t kMapFrom = kMappedFrom;
#endif

size_t roundedUp(size_t bytes, size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// A mapping of bytes (whole huge pages) that starts on a huge page: one huge
// page more is mapped and what lies outside is given back.
void* mapAligned(size_t bytes) {
    const size_t reach = bytes + kHugePageBytes;
    void* mapped = mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = roundedUp(start, kHugePageBytes);
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t end = start + reach;
    if (end > aligned + bytes)
        munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    return reinterpret_cast<void*>(aligned);
}

} // namespace

SampleMemory allocateSamples(size_t count) {
    // Beyond this, rounding up and the alignment's spare page would overflow.
    if (count > (SIZE_MAX - 2 * kHugePageBytes) / sizeof(float)) throw std::bad_alloc();
    const size_t bytes = count * sizeof(float);
    if (bytes < kMapFrom) return SampleMemory(new float[count]());
    const size_t mapped = roundedUp(bytes, kHugePageBytes);
    void* memory = mapAligned(mapped);
    // Only advice: without huge pages the memory is as good, in small ones.
    madvise(memory, mapped, MADV_HUGEPAGE);
    // A fresh mapping reads as zeros but has no pages yet.
    std::memset(memory, 0, bytes);
    return SampleMemory(static_cast<float*>(memory), SampleMemoryRelease{mapped});
}

void SampleMemoryRelease::operator()(float* samples) const {
    if (mappedBytes == 0)
        delete[] samples;
    else
        munmap(samples, mappedBytes);
}

} // namespace kr
