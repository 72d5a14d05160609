#pragma once

#include "Platform/MIDI/MidiEventList.h"

#include <algorithm>
#include <cstdint>

namespace kr {

// Calls visit(word) for every MIDI 1.0 channel voice message (UMP type 2, any
// group) of the list, in order. Packets are bounded by the list's count and
// its stored packets, words by each packet's count; a message cut off by the
// count ends its packet, and no word past it is read.
template <class Visit> void forEachChannelVoiceWord(const MidiEventList& list, Visit&& visit) {
    const size_t packets = std::min<size_t>(list.numPackets, list.packets.size());
    for (size_t p = 0; p < packets; ++p) {
        const MidiEventPacket& packet = list.packets[p];
        const uint32_t words = std::min(packet.wordCount, MidiEventPacket::kMaxWords);
        for (uint32_t at = 0; at < words;) {
            const uint32_t first = packet.words[at];
            const uint32_t size = midiUMPMessageWords(first);
            if (at + size > words) break;
            at += size;
            if (first >> 28 == 2) visit(first);
        }
    }
}

} // namespace kr
