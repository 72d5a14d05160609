/*
 * Allocates sample buffers around the size where mapping takes over from the heap, and checks
 * zeroing, access to the last sample, alignment and refusal. The deleter's mapped byte count, 0
 * for a heap buffer, tells which kind was given.
 */
#include "Platform/Audio/SampleMemory.h"

#include "Platform/Audio/SanitizerBuild.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <new>

namespace kr {
namespace {

// Sizes on both sides of the heap's limit, and one that ends inside a huge page.
TEST(SampleMemoryTest, EverySizeIsZeroedAndWholeAndLargeOnesStartOnAHugePage) {
    const size_t limit = kMappedFrom / sizeof(float);
    for (const size_t count :
         {size_t{0}, size_t{1}, limit - 1, limit, 3 * kHugePageBytes / sizeof(float) + 5}) {
        SCOPED_TRACE(count);
        SampleMemory samples = allocateSamples(count);
        ASSERT_NE(samples, nullptr);
        // An empty buffer is still non-null, but has no first or last sample to touch.
        if (count == 0) continue;
        EXPECT_TRUE(
            std::all_of(samples.get(), samples.get() + count, [](float s) { return s == 0; }));
        samples[0] = 1;
        samples[count - 1] = 2;
        EXPECT_EQ(samples[count - 1], 2);
        const bool mapped = samples.get_deleter().mappedBytes != 0;
#if !defined(KR_ADDRESS_SANITIZER)
        EXPECT_EQ(mapped, count >= limit);
#endif
        if (mapped) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(samples.get()) % kHugePageBytes, 0u);
        }
    }
}

TEST(SampleMemoryTest, ACountBeyondAnyMemoryIsRefusedAsNewRefusesIt) {
    // Four bytes per float make this byte count overflow size_t.
    EXPECT_THROW(allocateSamples(SIZE_MAX / 2), std::bad_alloc);
#if !defined(KR_ADDRESS_SANITIZER) // whose heap ends the program instead
    // 2^60 floats are 2^62 bytes, which size_t can hold, so here the allocation itself must fail.
    EXPECT_THROW(allocateSamples(size_t{1} << 60), std::bad_alloc);
#endif
}

} // namespace
} // namespace kr
