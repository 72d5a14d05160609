#pragma once

#include <cstdint>
#include <thread>

namespace kr::test {

// Counts the heap allocations made through operator new while it is alive, on
// any thread or only on one (an audio I/O thread), for tests that prove a
// real-time path allocates nothing, and the bytes they hold at the most. Linking this helper
// replaces the global operator new and delete.
class AllocationCounter {
public:
    AllocationCounter();
    explicit AllocationCounter(std::thread::id onlyOn);
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    int64_t count() const;
    // The most heap bytes held at once beyond those held when it started:
    // what it counted allocated less what it counted freed (a free of older
    // memory counts too), in whole allocator blocks.
    int64_t peakBytes() const;
};

} // namespace kr::test
