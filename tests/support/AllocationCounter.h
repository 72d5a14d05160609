#pragma once

#include <cstdint>

namespace kr::test {

// Counts the heap allocations made through operator new (on any thread) while
// it is alive, for tests that prove a real-time path allocates nothing.
// Linking this helper replaces the global operator new and delete.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    int64_t count() const;
};

} // namespace kr::test
