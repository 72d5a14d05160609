/*
 * Moves packets from the producers' rings to the handler on a thread of its own. Each delivery
 * releases the semaphore once, and a wake drains every ring in lists of up to 16 packets, so later
 * wakes may find nothing left.
 */
#include "Platform/MIDI/MidiReceiver.h"

#include <algorithm>

namespace kr {

MidiReceiver::MidiReceiver(Handler handler)
    : handler_(std::move(handler)), thread_([this] { run(); }) {
}

MidiReceiver::~MidiReceiver() {
    // Set before the release, so the woken thread sees it and returns; packets still queued are
    // not handed on.
    stopping_.store(true);
    wake_.release();
    thread_.join();
}

MidiPacketRing& MidiReceiver::addRing() {
    std::lock_guard lock(ringsMutex_);
    return *rings_.emplace_back(std::make_unique<MidiPacketRing>());
}

void MidiReceiver::removeRing(MidiPacketRing& ring) {
    std::lock_guard lock(ringsMutex_);
    std::erase_if(rings_, [&](const auto& held) { return held.get() == &ring; });
}

bool MidiReceiver::deliver(MidiPacketRing& ring, const MidiEventPacket& packet) {
    if (!ring.push(packet)) return false;
    wake_.release();
    return true;
}

void MidiReceiver::run() {
    for (;;) {
        wake_.acquire();
        if (stopping_.load()) return;
        // Held while the handler runs, so the handler must not add or remove rings.
        std::lock_guard lock(ringsMutex_);
        for (const auto& ring : rings_) {
            for (;;) {
                uint32_t count = 0;
                while (count < kPacketsPerList && ring->pop(list_[count]))
                    ++count;
                if (count == 0) break;
                handler_(
                    MidiEventList{.numPackets = count, .packets = std::span(list_.data(), count)});
            }
        }
    }
}

} // namespace kr
