// libFuzzer target: one event list as an input port delivers it, with any
// packet and word counts. Inputs that crash it belong in the dispatch tests.
#include "MIDI/ChannelVoiceWords.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    kr::MidiEventList list;
    std::memcpy(&list.numPackets, data, 4);
    data += 4;
    size -= 4;
    // Each packet: a word count, then as many words as the input still holds.
    std::vector<kr::MidiEventPacket> packets;
    while (size >= 4) {
        kr::MidiEventPacket& packet = packets.emplace_back();
        std::memcpy(&packet.wordCount, data, 4);
        data += 4;
        size -= 4;
        const std::size_t words = std::min<std::size_t>(size / 4, kr::MidiEventPacket::kMaxWords);
        std::memcpy(packet.words.data(), data, words * 4);
        data += words * 4;
        size -= words * 4;
    }
    list.packets = packets;
    volatile std::uint32_t sink = 0;
    kr::forEachChannelVoiceWord(list, [&](std::uint32_t word) { sink = sink + word; });
    return 0;
}
