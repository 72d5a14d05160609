/*
 * Checks how OSCReader turns raw datagrams into dispatched messages, from single strings up to
 * nested bundles. The string tests call readString directly and follow the offset it moves, since
 * the position of whatever comes next depends on it. The packet tests spell datagrams as quoted
 * text and hex pairs, or build them with OSCEncode, and compare what readPacket collects with the
 * expected messages in order. An empty expected list means that the datagram was dropped without a
 * dispatch.
 */
#include "OSC/OSCReader.h"

#include "OSC/OSCEncode.h"
#include "OSCReceived.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using test::hexBytes;
using test::OSCReceived;
using test::readPacket;
using Args = std::vector<OSCValue>;

// A string takes its text, at least one zero, and more zeros up to a multiple of 4. "abc"
// therefore fills 4 bytes, while "abcd" needs 8 and moves the offset from 8 to 16.
TEST(OSCReader, ReadStringAdvancesPastTerminatorAndPadding) {
    const auto buffer =
        hexBytes("00 00 00 00  \"abc\" 00  \"abcd\" 00 00 00 00  \"\xC3\xA9\" 00 00  \"ab\" 00");
    std::size_t offset = 0;
    EXPECT_EQ(OSCReader::readString(buffer, offset), "");
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(OSCReader::readString(buffer, offset), "abc");
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(OSCReader::readString(buffer, offset), "abcd");
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(OSCReader::readString(buffer, offset), "\xC3\xA9");
    EXPECT_EQ(offset, 20u);
    // The last string's padding is missing: the offset still moves a full 4.
    EXPECT_EQ(OSCReader::readString(buffer, offset), "ab");
    // The buffer holds 23 bytes, so the offset now lies one past its end. The next read has to
    // cope with that and leave the offset alone.
    EXPECT_EQ(offset, 24u);
    EXPECT_EQ(OSCReader::readString(buffer, offset), std::nullopt);
    EXPECT_EQ(offset, 24u);
}

// With no zero before the end there is no next string to move to, so the offset stays put, unlike
// after a terminated string with bad UTF-8.
TEST(OSCReader, ReadStringWithoutTerminatorKeepsTheOffset) {
    const auto buffer = hexBytes("\"/kr/\" 00 00 00  \"play\"");
    std::size_t offset = 8;
    EXPECT_EQ(OSCReader::readString(buffer, offset), std::nullopt);
    EXPECT_EQ(offset, 8u);
}

TEST(OSCReader, ReadStringSkipsInvalidUtf8ButReturnsNothing) {
    struct Case {
        const char* name;
        const char* bytes;
    };
    const Case cases[] = {
        {"stray continuation byte", "80 00 00 00"},
        {"byte FF", "41 FF 41 00"},
        {"overlong slash", "C0 AF 00 00"},
        {"overlong 3-byte form", "E0 80 AF 00"},
        {"surrogate", "ED A0 80 00"},
        {"above U+10FFFF", "F4 90 80 80 00 00 00 00"},
        {"cut sequence", "E2 82 00 00"},
    };
    for (const auto& c : cases) {
        auto buffer = hexBytes(c.bytes);
        // Each fixture is one whole padded string, so its size is where the offset must land. The
        // "ok" appended behind it shows that reading can go on from there.
        const auto stringLength = buffer.size();
        for (auto byte : hexBytes("\"ok\" 00 00"))
            buffer.push_back(byte);
        std::size_t offset = 0;
        EXPECT_EQ(OSCReader::readString(buffer, offset), std::nullopt) << c.name;
        EXPECT_EQ(offset, stringLength) << c.name;
        EXPECT_EQ(OSCReader::readString(buffer, offset), "ok") << c.name;
    }
    // A valid four-byte sequence must pass, so the refusals above cannot come from rejecting long
    // sequences altogether.
    std::size_t offset = 0;
    EXPECT_EQ(OSCReader::readString(hexBytes("F0 9F 8E B5 00 00 00 00"), offset),
              "\xF0\x9F\x8E\xB5");
}

struct PacketCase {
    const char* name;
    const char* bytes;
    std::vector<OSCReceived> expected;
};

void expectPackets(const std::vector<PacketCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(readPacket(hexBytes(c.bytes)), c.expected) << c.name;
}

TEST(OSCReader, MessagesYieldTheirArguments) {
    expectPackets({
        {"no type tag string", "\"/kr/playStop\" 00 00 00 00", {{"/kr/playStop", {}}}},
        {"empty type tag string",
         "\"/kr/playStop\" 00 00 00 00  2C 00 00 00",
         {{"/kr/playStop", {}}}},
        {"no comma: the rest is ignored", "\"/a\" 00 00  \"xi\" 00 00  00 00 00 01", {{"/a", {}}}},
        {"address ends the datagram unpadded", "\"/a\" 00", {{"/a", {}}}},
        {"empty address", "00 00 00 00", {{"", {}}}},
        {"i then N", "\"/a\" 00 00  \",iN\" 00  00 00 00 05", {{"/a", Args{std::int64_t{5}}}}},
        {"i is sign-extended",
         "\"/a\" 00 00  \",i\" 00 00  FF FF FF FF",
         {{"/a", Args{std::int64_t{-1}}}}},
        {"i largest",
         "\"/a\" 00 00  \",i\" 00 00  7F FF FF FF",
         {{"/a", Args{std::int64_t{2147483647}}}}},
        {"f", "\"/a\" 00 00  \",f\" 00 00  42 F0 00 00", {{"/a", Args{120.0f}}}},
        {"s and S",
         "\"/a\" 00 00  \",sS\" 00  \"abcd\" 00 00 00 00  \"x\" 00 00 00",
         {{"/a", Args{std::string("abcd"), std::string("x")}}}},
        {"T alone takes no data", "\"/a\" 00 00  \",T\" 00 00", {{"/a", Args{true}}}},
        {"T F N I", "\"/a\" 00 00  \",TFNI\" 00 00 00", {{"/a", Args{true, false}}}},
        {"every tag in order",
         "\"/a\" 00 00  \",ifsTFNI\" 00 00 00 00  FF FF FF FE  3F 80 00 00  \"s\" 00 00",
         {{"/a", Args{std::int64_t{-2}, 1.0f, std::string("s"), true, false}}}},
        {"bytes after the last argument",
         "\"/a\" 00 00  \",i\" 00 00  00 00 00 01  DE AD",
         {{"/a", Args{std::int64_t{1}}}}},
        {"padding that is not zero",
         "\"/a\" 00 00  \",i\" 00 58  00 00 00 01",
         {{"/a", Args{std::int64_t{1}}}}},
    });
}

// A message is dispatched with all its arguments or not at all: ",iT?" has a readable 1 and a true
// before the unknown tag, yet nothing may come out. In the case of tags without their padding, the
// datagram has 7 bytes and the arguments would start at offset 8, so the count of bytes left must
// not be taken by a plain unsigned subtraction, which would wrap.
TEST(OSCReader, MalformedMessagesAreDroppedWhole) {
    expectPackets({
        {"empty datagram", "", {}},
        {"unterminated address", "\"/kr/playStop\"", {}},
        {"address not UTF-8", "\"/\" FF 00 00", {}},
        {"unterminated type tags", "\"/a\" 00 00  \",iii\"", {}},
        {"type tags not UTF-8", "\"/a\" 00 00  2C FF 00 00", {}},
        {"double tag", "\"/a\" 00 00  \",d\" 00 00  40 5E 00 00 00 00 00 00", {}},
        {"unknown tag after good ones", "\"/a\" 00 00  \",iT?\" 00  00 00 00 01", {}},
        {"i with 3 bytes left", "\"/a\" 00 00  \",ii\" 00  00 00 00 01  00 00 00", {}},
        {"i with nothing left", "\"/a\" 00 00  \",i\" 00 00", {}},
        {"f with 2 bytes left", "\"/a\" 00 00  \",f\" 00 00  42 F0", {}},
        {"type tags missing their padding", "\"/a\" 00 00  \",i\" 00", {}},
        {"unterminated string", "\"/a\" 00 00  \",s\" 00 00  \"abcd\"", {}},
        {"string not UTF-8", "\"/a\" 00 00  \",s\" 00 00  C0 AF 00 00", {}},
        {"string then missing int", "\"/a\" 00 00  \",si\" 00  \"abc\" 00", {}},
        {"bundle header cut short", "\"#bundle\"", {}},
    });
}

// "/m" with one int argument: 12 bytes, element size 00 00 00 0C.
constexpr const char* kMessageM = "\"/m\" 00 00  \",i\" 00 00  00 00 00 07";

// Spells out every M of a fixture as kMessageM.
std::string expandM(std::string bytes) {
    // The search resumes where the replacement begins. This ends because kMessageM has a lowercase
    // m but no capital M; a capital added there would make the loop endless.
    for (auto at = bytes.find('M'); at != std::string::npos; at = bytes.find('M', at)) {
        bytes.replace(at, 1, kMessageM);
    }
    return bytes;
}

TEST(OSCReader, BundlesDispatchTheirElementsInOrderUntilOneDoesNotFit) {
    const auto m = OSCReceived{"/m", Args{std::int64_t{7}}};
    // Header and time tag, 16 bytes in all; each case appends its elements as a four-byte size and
    // then the content.
    const auto head = std::string("\"#bundle\" 00  00 00 00 00 00 00 00 01  ");
    // A size of zero, or one larger than what is left, ends the bundle, but messages already read
    // stay dispatched: 0D asks for 13 bytes where M has 12. Sizes need not be multiples of 4. The
    // element of size 2 has no terminator of its own, and the zero after it belongs to the next
    // size; reading past the element would wrongly yield "/x".
    const std::vector<std::pair<std::string, std::vector<OSCReceived>>> cases = {
        {head, {}},
        {"\"#bundle\" 00", {}},
        {"\"#bundle\" 00  00 00 00 00", {}},
        {head + "00 00 00 0C  M", {m}},
        {head + "00 00 00 0C  M  00 00 00 0C  M", {m, m}},
        {head + "00 00 00 00  00 00 00 0C  M", {}},
        {head + "FF FF FF FF  00 00 00 0C  M", {}},
        {head + "80 00 00 00  M", {}},
        {head + "7F FF FF FF  M", {}},
        {head + "00 00 00 0D  M", {}},
        {head + "00 00 00 0C  M  00 00 00 0D  M", {m}},
        {head + "00 00 00 0C  M  00 00 00", {m}},
        {head + "00 00 00 0C  M  00 00 00 00  00 00 00 0C  M", {m}},
        // An element without the bundle header is a message, even when short.
        {head + "00 00 00 02  \"/x\"  00 00 00 0C  M", {m}},
        {head + "00 00 00 03  \"/x\" 00  00 00 00 0C  M", {{"/x", {}}, m}},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(readPacket(hexBytes(expandM(bytes))), expected) << bytes;
    }
}

TEST(OSCReader, NestedBundlesAreReadInPlace) {
    const auto message = [](const char* address) { return OSCEncode::message(address, {}); };
    // Elements are read depth first, so /b and the deeper /c come between /a and /d. The empty
    // bundle dispatches nothing and does not stop the outer one.
    const auto inner = OSCEncode::bundle({message("/b"), OSCEncode::bundle({message("/c")}, 1)}, 1);
    const auto empty = OSCEncode::bundle({}, 1);
    const auto outer = OSCEncode::bundle({message("/a"), inner, empty, message("/d")}, 1);
    EXPECT_EQ(readPacket(outer),
              (std::vector<OSCReceived>{{"/a", {}}, {"/b", {}}, {"/c", {}}, {"/d", {}}}));

    // An inner bundle that stops early does not stop the outer one.
    auto broken = OSCEncode::bundle({message("/b")}, 1);
    // Four zero bytes read as an element of size zero, which ends the inner bundle. The outer size
    // covers them as well, so /d is still found.
    for (auto byte : hexBytes("00 00 00 00"))
        broken.push_back(byte);
    EXPECT_EQ(readPacket(OSCEncode::bundle({broken, message("/d")}, 1)),
              (std::vector<OSCReceived>{{"/b", {}}, {"/d", {}}}));
}

TEST(OSCReader, DecodesWhatTheEncoderWrites) {
    const std::vector<OSCArg> sent = {std::int64_t{-7}, 0.25f, std::string("Delay"),
                                      std::int64_t{5'000'000'000}, std::string("")};
    const auto state = OSCEncode::bundle(
        {OSCEncode::message("/kr/one", sent), OSCEncode::message("/kr/two", {})}, 1);
    // The i tag carries 32 bits, so 5'000'000'000 comes back as the largest int32 rather than
    // wrapped to its low bits. The other values return unchanged.
    const Args expected = {std::int64_t{-7}, 0.25f, std::string("Delay"), std::int64_t{2147483647},
                           std::string("")};
    EXPECT_EQ(readPacket(state),
              (std::vector<OSCReceived>{{"/kr/one", expected}, {"/kr/two", {}}}));
}

} // namespace
} // namespace kr
