/*
 * Checks the OSC encoder byte for byte: padded strings, whole messages, big-endian 64-bit numbers
 * and bundles. The expected bytes are written as text, in hex pairs or quoted characters, which
 * hexBytes turns into a vector. The bundle test builds its elements with the same message encoder
 * that the fixtures check.
 */
#include "OSC/OSCEncode.h"

#include "support/HexBytes.h"

#include <gtest/gtest.h>
#include <limits>

namespace kr {
namespace {

using test::hexBytes;

// The zeros end the string and bring it to a multiple of four, so a length already divisible by
// four, such as 4, grows to 8.
TEST(OSCEncode, PaddedStringEndsWithOneToFourZeros) {
    EXPECT_EQ(OSCEncode::paddedString(""), hexBytes("00 00 00 00"));
    EXPECT_EQ(OSCEncode::paddedString("abc"), hexBytes("61 62 63 00"));
    EXPECT_EQ(OSCEncode::paddedString("abcd"), hexBytes("61 62 63 64 00 00 00 00"));
    EXPECT_EQ(OSCEncode::paddedString("abcde"), hexBytes("\"abcde\" 00 00 00"));
    EXPECT_EQ(OSCEncode::paddedString("\xC3\xA9"), hexBytes("C3 A9 00 00")); // é counts as 2 bytes
}

struct MessageCase {
    const char* name;
    const char* address;
    std::vector<OSCArg> args;
    const char* bytes;
};

TEST(OSCEncode, MessagesMatchTheirByteFixtures) {
    constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();
    // Integers go out as 32 bits and are clamped, not wrapped: 5,000,000,000 becomes 7F FF FF FF.
    // The tags are a padded string that includes their comma, so ",ifsi" is 5 characters and fills
    // 8 bytes.
    const MessageCase cases[] = {
        {"bpm",
         "/kr/bpm",
         {120.0f, std::int64_t{4}, std::int64_t{1}},
         "2F 6B 72 2F 62 70 6D 00  2C 66 69 69 00 00 00 00  42 F0 00 00  00 00 00 04  00 00 00 01"},
        {"no arguments", "/kr/playStop", {}, "\"/kr/playStop\" 00 00 00 00  2C 00 00 00"},
        {"clamped high",
         "/a",
         {std::int64_t{5'000'000'000}},
         "\"/a\" 00 00  \",i\" 00 00  7F FF FF FF"},
        {"clamped low",
         "/a",
         {std::int64_t{-5'000'000'000}},
         "\"/a\" 00 00  \",i\" 00 00  80 00 00 00"},
        {"int32 bounds",
         "/a",
         {std::int64_t{int32Min}, std::int64_t{-1}},
         "\"/a\" 00 00  \",ii\" 00  80 00 00 00  FF FF FF FF"},
        {"float bits",
         "/a",
         {-0.0f, std::numeric_limits<float>::infinity()},
         "\"/a\" 00 00  \",ff\" 00  80 00 00 00  7F 80 00 00"},
        {"string",
         "/a",
         {std::string("abcd"), std::string("")},
         "\"/a\" 00 00  \",ss\" 00  \"abcd\" 00 00 00 00  00 00 00 00"},
        {"four args pad the tags to 8",
         "/a",
         {std::int64_t{0}, 0.0f, std::string("x"), std::int64_t{2}},
         "\"/a\" 00 00  \",ifsi\" 00 00 00  00 00 00 00  00 00 00 00  78 00 00 00  00 00 00 02"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OSCEncode::message(c.address, c.args), hexBytes(c.bytes)) << c.name;
    }
}

TEST(OSCEncode, Int64BeIsMostSignificantFirst) {
    const std::array<std::uint8_t, 8> expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(OSCEncode::int64Be(0x0123456789ABCDEF), expected);
}

TEST(OSCEncode, BundlesPrefixEachElementWithItsSize) {
    // An empty bundle is the 8 bytes of its name and the 8 of its time tag.
    EXPECT_EQ(OSCEncode::bundle({}, 1),
              hexBytes("23 62 75 6E 64 6C 65 00  00 00 00 00 00 00 00 01"));

    const auto first = OSCEncode::message("/kr/playStop", {});
    const auto second = OSCEncode::message("/a", {std::int64_t{7}});
    const auto bundle = OSCEncode::bundle({first, second}, 0xFFFFFFFF00000002);
    // The sizes leave out their own four bytes: /kr/playStop takes 16 and its empty tags 4, which
    // makes 0x14; /a, its tags and one integer take 4 each, which makes 0x0C.
    std::vector<std::uint8_t> expected =
        hexBytes("\"#bundle\" 00  FF FF FF FF 00 00 00 02  00 00 00 14");
    expected.insert(expected.end(), first.begin(), first.end());
    for (auto byte : hexBytes("00 00 00 0C"))
        expected.push_back(byte);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(bundle, expected);
}

} // namespace
} // namespace kr
