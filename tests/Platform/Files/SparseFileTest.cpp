#include "Platform/Files/ReadFile.h"
#include "Platform/Files/StagedFile.h"
#include "Platform/Files/ZeroBlocks.h"
#include "support/TempDir.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kr {
namespace {

using test::TempDir;

constexpr size_t kBlock = kZeroBlockBytes;
// Five whole blocks and part of a sixth.
constexpr size_t kImageBytes = 5 * kBlock + 1000;

using Regions = std::vector<std::pair<size_t, size_t>>;

// The file's data regions as the file system reports them.
Regions dataRegions(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Regions regions;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    for (off_t at = 0; at < size;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        regions.emplace_back(static_cast<size_t>(data), static_cast<size_t>(hole));
        at = hole;
    }
    ::close(fd);
    return regions;
}

std::string image(const std::vector<std::pair<size_t, uint32_t>>& words) {
    std::string bytes(kImageBytes, '\0');
    for (const auto& [offset, word] : words)
        std::memcpy(bytes.data() + offset, &word, sizeof word);
    return bytes;
}

// The file holds exactly the image, and only its blocks with a non-zero byte
// take space; a read of its data into other memory touches only those.
TEST(SparseFile, OnlyBlocksWithANonZeroByteAreWrittenAndRead) {
    const uint32_t minusZero = std::bit_cast<uint32_t>(-0.0f);
    const uint32_t one = std::bit_cast<uint32_t>(1.0f);
    struct Case {
        const char* name;
        std::string bytes;
        Regions data;
    };
    const std::vector<Case> cases = {
        {"all zero", image({}), {}},
        {"only the last sample", image({{kImageBytes - 4, one}}), {{5 * kBlock, kImageBytes}}},
        {"a -0.0 inside the third block",
         image({{2 * kBlock + 100, minusZero}}),
         {{2 * kBlock, 3 * kBlock}}},
        {"a take ending inside the second block",
         image({{0, one}, {kBlock + 12, one}}),
         {{0, 2 * kBlock}}},
        {"two takes with a silent block between",
         image({{4, one}, {2 * kBlock - 4, one}, {3 * kBlock, one}}),
         {{0, 2 * kBlock}, {3 * kBlock, 4 * kBlock}}},
        {"no silent block", std::string(kImageBytes, '\x7f'), {{0, kImageBytes}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "tape";
        auto staged = StagedFile::writeSparse(path, std::as_bytes(std::span(c.bytes)));
        ASSERT_TRUE(staged) << staged.error();
        EXPECT_EQ(staged->identity().size, kImageBytes);
        ASSERT_TRUE(staged->commit());

        EXPECT_EQ(test::readFile(path), c.bytes);
        EXPECT_EQ(dataRegions(path), c.data);

        // Memory that is not zero shows which bytes the read wrote.
        std::string into(kImageBytes, '\xee');
        std::string expected = into;
        for (const auto& [first, end] : c.data)
            expected.replace(first, end - first, c.bytes.substr(first, end - first));
        const auto file = ReadableFile::open(path, kImageBytes);
        ASSERT_TRUE(file);
        const auto dataEnd = file->readDataInto(std::as_writable_bytes(std::span(into)));
        ASSERT_TRUE(dataEnd) << dataEnd.error().message();
        EXPECT_EQ(*dataEnd, c.data.empty() ? 0 : c.data.back().second);
        EXPECT_EQ(into, expected);
    }
}

// A hole punched into the middle of data reads as the zeros it holds: the
// data around it comes back exactly, the hole's bytes stay untouched.
TEST(SparseFile, AHolePunchedIntoDataIsNotRead) {
    TempDir dir;
    const auto path = dir / "tape";
    const std::string bytes(kImageBytes, '\x11');
    test::writeFile(path, bytes);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, kBlock, 2 * kBlock), 0);
    ::close(fd);
    ASSERT_EQ(dataRegions(path), (Regions{{0, kBlock}, {3 * kBlock, kImageBytes}}));

    std::string into(kImageBytes, '\0');
    const auto file = ReadableFile::open(path, kImageBytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->readDataInto(std::as_writable_bytes(std::span(into))), kImageBytes);
    std::string expected = bytes;
    expected.replace(kBlock, 2 * kBlock, 2 * kBlock, '\0');
    EXPECT_EQ(into, expected);
}

} // namespace
} // namespace kr
