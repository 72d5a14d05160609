#include "OSC/OSCEncode.h"
#include "OSC/OSCReader.h"
#include "OSC/OSCWire.h"
#include "OSCReceived.h"

#include <gtest/gtest.h>
#include <random>

namespace kr {
namespace {

using test::OSCReceived;
using test::readPacket;

// Bundles nested `depth` deep, each holding only the next, around one message.
std::vector<std::uint8_t> nestedBundles(std::size_t depth,
                                        const std::vector<std::uint8_t>& message) {
    constexpr std::size_t levelBytes = 20; // header, time tag, element size
    const std::size_t total = depth * levelBytes + message.size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(total);
    for (std::size_t level = 0; level < depth; ++level) {
        bytes.insert(bytes.end(), kOSCBundleHeader.begin(), kOSCBundleHeader.end());
        bytes.insert(bytes.end(), 8, 0);
        const auto size = static_cast<std::uint32_t>(total - (level + 1) * levelBytes);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    bytes.insert(bytes.end(), message.begin(), message.end());
    return bytes;
}

TEST(OSCReaderRobustness, SixtyFourKilobytesOfNestedBundlesReachTheMessage) {
    const auto message = OSCEncode::message("/deep", {std::int64_t{1}});
    const auto datagram = nestedBundles(65'000 / 20, message);
    ASSERT_GT(datagram.size(), 64'000u);
    EXPECT_EQ(readPacket(datagram), (std::vector<OSCReceived>{{"/deep", {std::int64_t{1}}}}));

    // Header after header, sizes read from the next header's text: nothing fits.
    std::vector<std::uint8_t> headers;
    while (headers.size() < 65'536)
        headers.insert(headers.end(), kOSCBundleHeader.begin(), kOSCBundleHeader.end());
    EXPECT_TRUE(readPacket(headers).empty());
}

// A message with `tags` (after the comma) and no data: T, F, N and I take none.
std::vector<std::uint8_t> taggedMessage(const std::string& address, const std::string& tags) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& text : {address, "," + tags}) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.resize(bytes.size() + 4 - text.size() % 4, 0);
    }
    return bytes;
}

// Each message past a bound is refused once, before anything of it is built;
// the messages beside it in a bundle are read as ever.
TEST(OSCReaderRobustness, MessagesLargerThanAnyRouteReadsAreRefusedOnce) {
    const std::string longest(OSCReader::kMaxAddressBytes, 'a');
    const std::string most(OSCReader::kMaxArguments, 'T');
    const auto fine = OSCEncode::message("/kr/rewind", {});
    const struct {
        const char* name;
        std::vector<std::uint8_t> datagram;
        std::size_t dispatched;
        int refused;
    } cases[] = {
        {"the longest address", taggedMessage(longest, ""), 1, 0},
        {"a byte longer", taggedMessage(longest + "a", ""), 0, 1},
        {"64 KB address without type tags", OSCEncode::message(std::string(65'000, 'a'), {}), 0, 1},
        {"the most arguments", taggedMessage("/kr/x", most), 1, 0},
        {"one more", taggedMessage("/kr/x", most + "F"), 0, 1},
        {"65 KB of T tags", taggedMessage("/kr/playStop", std::string(65'000, 'T')), 0, 1},
        {"nil tags count too", taggedMessage("/kr/x", std::string(1'000, 'N')), 0, 1},
        {"64 KB string, within the bounds", OSCEncode::message("/kr/x", {std::string(65'000, 's')}),
         1, 0},
        {"beside others in a bundle",
         OSCEncode::bundle({fine, taggedMessage("/kr/x", most + "T"), fine}, 1), 2, 1},
        {"3,000 bundles deep", nestedBundles(3'000, taggedMessage("/kr/x", most + "T")), 0, 1},
    };
    for (const auto& c : cases) {
        std::size_t dispatched = 0;
        int refused = 0;
        OSCReader reader([&](std::string, std::vector<OSCValue>) { ++dispatched; },
                         [&] { ++refused; });
        reader.handlePacket(c.datagram);
        EXPECT_EQ(dispatched, c.dispatched) << c.name;
        EXPECT_EQ(refused, c.refused) << c.name;
    }
}

// Random datagrams and random damage to a valid one: the reader may drop
// anything but must stay inside the bytes (the sanitizer build checks that).
TEST(OSCReaderRobustness, SurvivesRandomBytes) {
    std::mt19937 random(20240611);
    const auto pick = [&random](std::size_t below) {
        return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
    };
    // Bytes that steer the reader into its branches more often than uniform noise.
    const std::uint8_t alphabet[] = {0,    0,    0,    ',',  'i',  'f',  's', 'S',
                                     'T',  'F',  'N',  'I',  'd',  '#',  'b', '/',
                                     0x80, 0xC3, 0xFF, 0x7F, 0x01, 0x0C, 0x14};
    const auto valid = OSCEncode::bundle(
        {OSCEncode::message("/kr/track/1/vol", {0.5f, std::string("x")}),
         OSCEncode::bundle({OSCEncode::message("/kr/playStop", {std::int64_t{1}})}, 1),
         OSCEncode::message("/kr/rewind", {})},
        1);

    std::size_t dispatched = 0;
    OSCReader reader([&dispatched](std::string, std::vector<OSCValue>) { ++dispatched; });
    std::vector<std::uint8_t> datagram;
    for (int round = 0; round < 40'000; ++round) {
        if (round % 2 == 0) {
            datagram.resize(pick(97));
            for (auto& byte : datagram)
                byte = round % 4 == 0 ? alphabet[pick(sizeof alphabet)] : pick(256);
        } else {
            datagram = valid;
            for (std::size_t flips = 1 + pick(4); flips > 0; --flips)
                datagram[pick(datagram.size())] = pick(256);
            datagram.resize(pick(datagram.size() + 1));
        }
        reader.handlePacket(datagram);
    }
    EXPECT_GT(dispatched, 0u); // the damaged bundles still yield messages
}

} // namespace
} // namespace kr
