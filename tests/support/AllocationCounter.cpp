#include "support/AllocationCounter.h"

#include "Platform/Audio/SanitizerBuild.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};
std::atomic<int64_t> heldBytes{0};
std::atomic<int64_t> mostHeldBytes{0};
std::atomic<std::thread::id> countedThread{};

// Not under ThreadSanitizer: its own operators tell which library frees, so
// that what Qt's threads hand over under Qt's (uninstrumented) locks is not
// taken for a race; the ASan and plain builds count allocations.
#ifndef KR_THREAD_SANITIZER
bool counted() {
    if (!counting.load(std::memory_order_relaxed)) return false;
    const std::thread::id only = countedThread.load(std::memory_order_relaxed);
    return only == std::thread::id{} || only == std::this_thread::get_id();
}

void* allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p && counted()) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        const auto bytes = static_cast<int64_t>(malloc_usable_size(p));
        const int64_t live = heldBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        int64_t peak = mostHeldBytes.load(std::memory_order_relaxed);
        while (live > peak && !mostHeldBytes.compare_exchange_weak(peak, live)) {
        }
    }
    return p;
}

void release(void* p) {
    if (p && counted())
        heldBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
#endif

} // namespace

#ifndef KR_THREAD_SANITIZER

// Every unaligned form is replaced, so that each pair of new and delete comes
// from here (the sanitizers check that pairs match); aligned forms stay as they are.
void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
// GCC 12 at -O3, once inlined: a false -Wmismatched-new-delete on this pair
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
#endif

namespace kr::test {

AllocationCounter::AllocationCounter() : AllocationCounter(std::thread::id{}) {
}

AllocationCounter::AllocationCounter(std::thread::id onlyOn) {
    allocations.store(0);
    heldBytes.store(0);
    mostHeldBytes.store(0);
    countedThread.store(onlyOn);
    counting.store(true);
}

AllocationCounter::~AllocationCounter() {
    counting.store(false);
    countedThread.store(std::thread::id{});
}

int64_t AllocationCounter::count() const {
    return allocations.load();
}

int64_t AllocationCounter::peakBytes() const {
    return mostHeldBytes.load();
}

} // namespace kr::test
