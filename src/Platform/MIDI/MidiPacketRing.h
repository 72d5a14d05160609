#pragma once

#include "Platform/MIDI/MidiEventList.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace kr {

// A bounded single-producer single-consumer queue: one MIDI source's thread
// pushes, one thread pops. Nothing allocates after construction, so a
// real-time callback may push or pop.
template <class T, size_t Capacity> class MidiRing {
public:
    // False, and nothing queued, when the ring is full.
    bool push(const T& item) {
        const size_t written = written_.load(std::memory_order_relaxed);
        if (written - read_.load(std::memory_order_acquire) == Capacity) return false;
        slots_[written % Capacity] = item;
        written_.store(written + 1, std::memory_order_release);
        return true;
    }

    bool pop(T& item) {
        const size_t read = read_.load(std::memory_order_relaxed);
        if (written_.load(std::memory_order_acquire) == read) return false;
        item = slots_[read % Capacity];
        read_.store(read + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<T, Capacity> slots_{};
    alignas(64) std::atomic<size_t> written_{0};
    alignas(64) std::atomic<size_t> read_{0};
};

// What one source has sent and the receive thread has not yet handed on.
using MidiPacketRing = MidiRing<MidiEventPacket, 64>;

} // namespace kr
