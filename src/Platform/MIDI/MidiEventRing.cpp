/*
 * Passes short messages from many producers to one consumer through a fixed ring of cells, whose
 * sequence numbers tell whose turn each cell is. A push claims a position, fills its cell and then
 * publishes it; pop takes the cells in position order and frees each for the next lap.
 */
#include "Platform/MIDI/MidiEventRing.h"

#include <algorithm>

namespace kr {

MidiEventRing::MidiEventRing() {
    for (size_t i = 0; i < kCapacity; ++i)
        cells_[i].sequence.store(i, std::memory_order_relaxed);
}

bool MidiEventRing::push(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxEventBytes) return false;
    size_t position = pushPosition_.load(std::memory_order_relaxed);
    Cell* cell;
    for (;;) {
        cell = &cells_[position & (kCapacity - 1)];
        const size_t sequence = cell->sequence.load(std::memory_order_acquire);
        const auto lag = static_cast<std::ptrdiff_t>(sequence - position);
        if (lag == 0) {
            if (pushPosition_.compare_exchange_weak(position, position + 1,
                                                    std::memory_order_relaxed))
                break;
        } else if (lag < 0) {
            return false; // the consumer has not yet taken the event a lap ago
        } else {
            // Another producer has claimed this position; try again from the current one.
            position = pushPosition_.load(std::memory_order_relaxed);
        }
    }
    cell->event.size = static_cast<uint8_t>(bytes.size());
    std::ranges::copy(bytes, cell->event.bytes.begin());
    cell->sequence.store(position + 1, std::memory_order_release);
    return true;
}

bool MidiEventRing::pop(Event& event) {
    Cell& cell = cells_[popPosition_ & (kCapacity - 1)];
    // A cell claimed but not yet published also reads as empty, and holds back later ones.
    if (cell.sequence.load(std::memory_order_acquire) != popPosition_ + 1) return false;
    event = cell.event;
    // Position 3 leaves 259 here, which the push of position 259 waits for.
    cell.sequence.store(popPosition_ + kCapacity, std::memory_order_release);
    ++popPosition_;
    return true;
}

} // namespace kr
