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
