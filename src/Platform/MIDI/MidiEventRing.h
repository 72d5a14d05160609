#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kr {

// A bounded lock-free queue of short MIDI messages: any number of threads
// push (each MIDI source may call from its own thread), one thread (the
// render) pops. Nothing allocates after construction.
class MidiEventRing {
public:
    static constexpr size_t kCapacity = 256;
    // Channel messages are at most three bytes long; longer ones are not queued.
    static constexpr size_t kMaxEventBytes = 3;

    struct Event {
        uint8_t size = 0;
        std::array<uint8_t, kMaxEventBytes> bytes{};
    };

    MidiEventRing();
    MidiEventRing(const MidiEventRing&) = delete;
    MidiEventRing& operator=(const MidiEventRing&) = delete;

    // False, and nothing queued, when the ring is full or `bytes` is empty or
    // longer than kMaxEventBytes.
    bool push(std::span<const uint8_t> bytes);
    // The oldest event, or false when the ring is empty. One consumer only.
    bool pop(Event& event);

private:
    static_assert((kCapacity & (kCapacity - 1)) == 0, "the capacity is a power of two");

    // A cell is free for the producer of position p when its sequence is p,
    // and holds the event of position p for the consumer when it is p + 1.
    struct Cell {
        std::atomic<size_t> sequence;
        Event event;
    };

    std::array<Cell, kCapacity> cells_;
    alignas(64) std::atomic<size_t> pushPosition_{0};
    alignas(64) size_t popPosition_ = 0;
};

} // namespace kr
