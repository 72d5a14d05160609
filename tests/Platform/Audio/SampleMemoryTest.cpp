#include "Platform/Audio/SampleMemory.h"

#include "Platform/Audio/SanitizerBuild.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

namespace kr {
namespace {

// The first word of a field (as "Rss:") of the mapping that holds `at`, as
// /proc/self/smaps gives it; empty if not found.
std::string mappingField(const void* at, std::string_view field) {
    std::ifstream smaps("/proc/self/smaps");
    const auto address = reinterpret_cast<uintptr_t>(at);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t first = 0, end = 0;
        char dash = 0;
        if (std::istringstream(line) >> std::hex >> first >> dash >> end && dash == '-') {
            inside = address >= first && address < end;
        } else if (inside && line.starts_with(field)) {
            std::string value;
            std::istringstream(line.substr(field.size())) >> value;
            return value;
        }
    }
    return {};
}

// Sizes on both sides of the heap's limit, and one of a few megabytes.
TEST(SampleMemoryTest, EverySizeIsZeroedAndWholeAndLargeOnesStayInSmallPages) {
    const size_t limit = kMappedFrom / sizeof(float);
    for (const size_t count : {size_t{0}, size_t{1}, limit - 1, limit, 3 * limit + 5}) {
        SCOPED_TRACE(count);
        SampleMemory samples = allocateSamples(count);
        ASSERT_NE(samples, nullptr);
        if (count == 0) continue;
        const bool mapped = samples.get_deleter().mappedBytes != 0;
#if !defined(KR_ADDRESS_SANITIZER)
        EXPECT_EQ(mapped, count >= limit);
#endif
        if (mapped) {
            // Before anything reads or writes them: every page is there, and
            // none of them huge.
            const size_t pageBytes = 4096;
            const size_t pages = (count * sizeof(float) + pageBytes - 1) / pageBytes;
            EXPECT_EQ(mappingField(samples.get(), "Rss:"),
                      std::to_string(pages * pageBytes / 1024));
            EXPECT_EQ(mappingField(samples.get(), "THPeligible:"), "0");
        }
        EXPECT_TRUE(
            std::all_of(samples.get(), samples.get() + count, [](float s) { return s == 0; }));
        samples[0] = 1;
        samples[count - 1] = 2;
        EXPECT_EQ(samples[count - 1], 2);
    }
}

TEST(SampleMemoryTest, ACountBeyondAnyMemoryIsRefusedAsNewRefusesIt) {
    EXPECT_THROW(allocateSamples(SIZE_MAX / 2), std::bad_alloc);
#if !defined(KR_ADDRESS_SANITIZER) // whose heap ends the program instead
    EXPECT_THROW(allocateSamples(size_t{1} << 60), std::bad_alloc);
#endif
}

} // namespace
} // namespace kr
