/*
 * Exercises the path of a MIDI message from raw bytes to a listener. packMidi1Message turns one
 * whole MIDI 1.0 message into 32-bit Universal MIDI Packet words or refuses it, and MidiReceiver
 * takes the packets from one ring per source and hands them to its callback in lists. The packing
 * tests are tables of bytes and words; the receiver tests run real threads, so they wait for the
 * callback with test::eventually before they judge what it heard.
 */
#include "Platform/MIDI/MidiEventList.h"

#include "Platform/MIDI/MidiPacketRing.h"
#include "Platform/MIDI/MidiReceiver.h"
#include "Platform/MIDI/RtMidiSystem.h"
#include "support/AllocationCounter.h"
#include "support/Eventually.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace kr {
namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

// Gives only the words in use, not the packet's whole array. A refused message comes back as an
// empty list, which no accepted message in these tables produces.
Words packed(const Bytes& bytes) {
    MidiEventPacket packet;
    if (!packMidi1Message(bytes, packet)) return {};
    return {packet.words.begin(), packet.words.begin() + packet.wordCount};
}

// Builds a SysEx with the given number of data bytes between 0xF0 and 0xF7. The values cycle
// through 1 to 100, so they stay below 0x80 and cannot be taken for a status byte.
Bytes sysEx(size_t dataBytes) {
    Bytes bytes{0xF0};
    for (size_t i = 0; i < dataBytes; ++i)
        bytes.push_back(static_cast<uint8_t>(i % 100 + 1));
    bytes.push_back(0xF7);
    return bytes;
}

TEST(MidiEventList, WholeMessagesPackAsUniversalPackets) {
    // The first hex digit of a word is the packet type and the second the group, here 0. Type 2
    // carries a channel message, so 90 3C 64 becomes 20903C64, and a two-byte C2 05 is padded with
    // a zero. Type 3 carries SysEx without its F0 and F7: in 3001 the 0 marks a complete message
    // and the 1 its single data byte.
    const struct {
        Bytes bytes;
        Words words;
    } cases[] = {
        {{0x90, 0x3C, 0x64}, {0x20903C64}},
        {{0x80, 0x3C, 0x00}, {0x20803C00}},
        {{0xB0, 0x07, 0x7F}, {0x20B0077F}},
        {{0xE3, 0x7F, 0x7F}, {0x20E37F7F}},
        {{0xC2, 0x05}, {0x20C20500}},
        {{0xF8}, {0x10F80000}},
        {{0xF2, 0x01, 0x02}, {0x10F20102}},
        {{0xF0, 0x7E, 0xF7}, {0x30017E00, 0x00000000}},
        // 18 data bytes: start, continue, end, six bytes each.
        {sysEx(18), {0x30160102, 0x03040506, 0x30260708, 0x090A0B0C, 0x30360D0E, 0x0F101112}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packed(c.bytes), c.words) << testing::PrintToString(c.bytes);
}

TEST(MidiEventList, BadMessagesAreDroppedWhole) {
    const Bytes bad[] = {
        {},                       // nothing
        {0x3C, 0x64},             // running status
        {0x90, 0x3C},             // truncated
        {0xC0},                   // truncated
        {0x90, 0x3C, 0x64, 0x01}, // trailing byte
        {0x90, 0x80, 0x64},       // a status byte for data
        {0xF7},                   // an end without a start
        {0xF4},                   // undefined
        {0xF0, 0x01, 0x02},       // unterminated SysEx
        {0xF0, 0x01, 0x90, 0xF7}, // a status inside a SysEx
        sysEx(32 * 6 + 1),        // longer than a packet holds
    };
    for (const Bytes& bytes : bad) {
        MidiEventPacket packet;
        // A marker value set beforehand, so that a refusal that had already written a count would
        // show.
        packet.wordCount = 7;
        EXPECT_FALSE(packMidi1Message(bytes, packet)) << testing::PrintToString(bytes);
        EXPECT_EQ(packet.wordCount, 7u) << "the packet is left alone";
    }
    // 192 data bytes fill 32 packets of six bytes, two words each, which makes 64 words. One more
    // byte, as in the last row above, would need a 33rd packet.
    EXPECT_EQ(packed(sysEx(32 * 6)).size(), 64u) << "the longest that fits";
}

TEST(MidiEventList, MessageSizesFollowTheType) {
    const uint32_t sizes[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    // The type sits in the top four bits; the lower bits are filler that must not change the size.
    for (uint32_t type = 0; type < 16; ++type)
        EXPECT_EQ(midiUMPMessageWords(type << 28 | 0x00123456), sizes[type]) << type;
}

TEST(MidiEventList, AlsaPortNamesLoseTheirNumbers) {
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"nanoKEY2:nanoKEY2 MIDI 1 24:0", "nanoKEY2:nanoKEY2 MIDI 1"},
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"Pads", "Pads"},
        {"Pads 2:x", "Pads 2:x"},
        {"Pads :1", "Pads :1"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alsaPortDisplayName(c.raw), c.shown) << c.raw;
}

TEST(MidiReceiver, EachSourceKeepsItsOrderAcrossThreads) {
    std::mutex mutex;
    std::vector<uint32_t> heard;
    // The callback can run while the test thread reads the results, so both sides take the mutex.
    // Only the first numPackets entries of a list are filled.
    MidiReceiver receiver([&](const MidiEventList& list) {
        std::lock_guard lock(mutex);
        for (const MidiEventPacket& packet : list.packets.first(list.numPackets))
            heard.push_back(packet.words[0]);
    });
    constexpr uint32_t kPerSource = 2000;
    auto produce = [&](MidiPacketRing& ring, uint32_t tag) {
        for (uint32_t i = 0; i < kPerSource; ++i) {
            MidiEventPacket packet;
            packet.wordCount = 1;
            packet.words[0] = tag | i;
            // A false return means the packet was not taken, so the same one is offered again.
            // Giving up would leave a gap that the order check below reports.
            while (!receiver.deliver(ring, packet))
                std::this_thread::yield();
        }
    };
    // Each producer has a ring of its own, and both are added before the threads start. Order is
    // checked within a source only, as packets from the two may interleave freely.
    MidiPacketRing& a = receiver.addRing();
    MidiPacketRing& b = receiver.addRing();
    std::thread first(produce, std::ref(a), 0x10000000u);
    std::thread second(produce, std::ref(b), 0x20000000u);
    first.join();
    second.join();
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(mutex);
        return heard.size() == 2 * kPerSource;
    }));
    // The slots are indexed by the tag in the top four bits, 1 or 2, so slot 0 stays unused. The
    // word 0x20000005 is number 5 from source 2, and 2000 numbers fit easily in the low 16 bits.
    uint32_t next[3] = {};
    for (const uint32_t word : heard) {
        const uint32_t source = word >> 28;
        EXPECT_EQ(word & 0xFFFF, next[source]++) << "source " << source;
    }
}

// What a real-time MIDI callback does with each event.
TEST(MidiReceiver, PackingAndDeliveringAllocateNothing) {
    std::atomic<int> heard{0};
    MidiReceiver receiver(
        [&](const MidiEventList& list) { heard += static_cast<int>(list.numPackets); });
    MidiPacketRing& ring = receiver.addRing();
    // Both messages are built before the counter starts, because their vectors allocate.
    const Bytes note{0x90, 0x3C, 0x64};
    const Bytes longSysEx = sysEx(100);
    {
        test::AllocationCounter counter(std::this_thread::get_id());
        for (int i = 0; i < 10; ++i) {
            MidiEventPacket packet;
            // Even rounds send the SysEx: its 100 data bytes need 17 packets, or 34 words, so the
            // long path is measured as well as the one-word note.
            ASSERT_TRUE(packMidi1Message(i % 2 ? note : longSysEx, packet));
            ASSERT_TRUE(receiver.deliver(ring, packet));
        }
        EXPECT_EQ(counter.count(), 0);
    }
    EXPECT_TRUE(test::eventually([&] { return heard == 10; }));
}

} // namespace
} // namespace kr
