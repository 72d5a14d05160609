#pragma once

#include <cstdint>
#include <thread>

namespace kr::test {

// Counts the heap allocations made on one thread, e.g. an audio I/O thread.
// A test program that uses this replaces the global operator new.
void countAllocationsOn(std::thread::id thread);
void stopCountingAllocations();
uint64_t countedAllocations();

} // namespace kr::test
