#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kr {

// One packet of Universal MIDI Packet words (MIDI 1.0 protocol, group 0).
struct MidiEventPacket {
    static constexpr uint32_t kMaxWords = 64;

    uint64_t timeStamp = 0; // 0: now
    uint32_t wordCount = 0;
    std::array<uint32_t, kMaxWords> words{};
};

// The packets an input port delivers at once. Readers visit at most
// numPackets packets and at most the stored ones, and at most wordCount words
// of each (never more than kMaxWords).
struct MidiEventList {
    uint32_t protocol = 1; // MIDI 1.0
    uint32_t numPackets = 0;
    std::span<const MidiEventPacket> packets;
};

// The words of the UMP message that starts with `firstWord`, by its type.
uint32_t midiUMPMessageWords(uint32_t firstWord);

// Packs one whole MIDI 1.0 byte message into a packet: channel voice as type
// 2, system common and real time as type 1, SysEx as type 3 in six-byte
// parts. False, and the packet unchanged, for a truncated or malformed
// message or a SysEx that does not fit one packet. Allocates nothing.
bool packMidi1Message(std::span<const uint8_t> bytes, MidiEventPacket& packet);

} // namespace kr
