/*
 * Turns MIDI 1.0 byte messages into Universal MIDI Packet words. packMidi1Message checks the
 * bytes, then builds a single word itself or hands a SysEx to packSysEx, which spreads its data
 * over two-word parts. Both write to the packet only after their last check, so a refused message
 * leaves it as it was.
 */
#include "Platform/MIDI/MidiEventList.h"

#include <algorithm>

namespace kr {

namespace {

constexpr uint32_t kSysExBytesPerMessage = 6;

// The length of a message by its status byte; 0 where none is defined.
size_t midi1MessageLength(uint8_t status) {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    case 0xF0:
        break;
    default:
        return 3;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF4:
    case 0xF5:
    case 0xF7:
        return 0;
    default:
        return 1;
    }
}

bool packSysEx(std::span<const uint8_t> bytes, MidiEventPacket& packet) {
    if (bytes.size() < 2 || bytes.back() != 0xF7) return false;
    const auto data = bytes.subspan(1, bytes.size() - 2);
    // Rounds up: 7 data bytes give (7 + 5) / 6 = 2 parts. An empty SysEx, F0 F7, still takes one
    // part.
    const size_t parts =
        std::max<size_t>(1, (data.size() + kSysExBytesPerMessage - 1) / kSysExBytesPerMessage);
    // At two words a part, 32 parts or 192 data bytes fill the 64 words.
    if (parts * 2 > MidiEventPacket::kMaxWords) return false;
    uint32_t words[MidiEventPacket::kMaxWords] = {};
    for (size_t part = 0; part < parts; ++part) {
        const auto chunk = data.subspan(
            part * kSysExBytesPerMessage,
            std::min<size_t>(kSysExBytesPerMessage, data.size() - part * kSysExBytesPerMessage));
        // 0 whole, 1 start, 2 continue, 3 end.
        const uint32_t status = parts == 1 ? 0 : part == 0 ? 1 : part + 1 == parts ? 3 : 2;
        uint8_t six[kSysExBytesPerMessage] = {};
        std::ranges::copy(chunk, six);
        // F0 7E 01 F7 is one whole part with two data bytes, so its words are 0x30027E01 and 0.
        words[2 * part] = 0x30000000u | status << 20 | static_cast<uint32_t>(chunk.size()) << 16 |
                          uint32_t{six[0]} << 8 | six[1];
        words[2 * part + 1] =
            uint32_t{six[2]} << 24 | uint32_t{six[3]} << 16 | uint32_t{six[4]} << 8 | six[5];
    }
    packet.wordCount = static_cast<uint32_t>(parts * 2);
    std::copy_n(words, packet.wordCount, packet.words.begin());
    return true;
}

} // namespace

uint32_t midiUMPMessageWords(uint32_t firstWord) {
    static constexpr uint8_t kWords[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    return kWords[firstWord >> 28];
}

bool packMidi1Message(std::span<const uint8_t> bytes, MidiEventPacket& packet) {
    if (bytes.empty() || bytes[0] < 0x80) return false;
    const uint8_t status = bytes[0];
    // SysEx is exempt here because its closing F7 has the high bit set too.
    if (std::ranges::any_of(bytes.subspan(1, bytes.size() - 1),
                            [](uint8_t byte) { return byte >= 0x80; }) &&
        status != 0xF0)
        return false;
    if (status == 0xF0) {
        // Leaves out the last byte, which packSysEx requires to be F7. A lone F0 gives an empty
        // span instead of letting size - 2 wrap.
        const auto middle = bytes.subspan(1, bytes.size() > 1 ? bytes.size() - 2 : 0);
        if (std::ranges::any_of(middle, [](uint8_t byte) { return byte >= 0x80; })) return false;
        return packSysEx(bytes, packet);
    }
    const size_t length = midi1MessageLength(status);
    if (length == 0 || bytes.size() != length) return false;
    const uint32_t type = status < 0xF0 ? 0x20000000u : 0x10000000u;
    const uint32_t data1 = length > 1 ? bytes[1] : 0;
    const uint32_t data2 = length > 2 ? bytes[2] : 0;
    packet.wordCount = 1;
    // The note-on 90 3C 64 becomes 0x20903C64.
    packet.words[0] = type | uint32_t{status} << 16 | data1 << 8 | data2;
    return true;
}

} // namespace kr
