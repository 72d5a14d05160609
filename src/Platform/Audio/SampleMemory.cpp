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

} // namespace

SampleMemory allocateSamples(size_t count) {
    // Beyond this, the byte count would overflow.
    if (count > SIZE_MAX / sizeof(float)) throw std::bad_alloc();
    const size_t bytes = count * sizeof(float);
    if (bytes < kMapFrom) return SampleMemory(new float[count]());
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    // Only advice: a system without huge pages has nothing to keep back.
    madvise(memory, bytes, MADV_NOHUGEPAGE);
    // A fresh mapping reads as zeros but has no pages yet. Asked for all at
    // once they come many times faster than one fault a page, where each
    // fault goes through a hypervisor; older kernels do not know the advice.
    if (madvise(memory, bytes, MADV_POPULATE_WRITE) != 0) std::memset(memory, 0, bytes);
    return SampleMemory(static_cast<float*>(memory), SampleMemoryRelease{bytes});
}

void SampleMemoryRelease::operator()(float* samples) const {
    if (mappedBytes == 0)
        delete[] samples;
    else
        munmap(samples, mappedBytes);
}

} // namespace kr
