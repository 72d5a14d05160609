/*
 * Each side advances its own counter and reads the other's to detect full or empty; masking maps
 * position 256 back to slot 0.
 */
#include "Platform/Plugins/ControlWriteRing.h"

namespace kr {

bool ControlWriteRing::push(Write write) {
    const size_t position = pushed_.load(std::memory_order_relaxed);
    if (position - popped_.load(std::memory_order_acquire) == kCapacity) return false;
    writes_[position & (kCapacity - 1)] = write;
    // The release store publishes the slot written above to the consumer's acquire load.
    pushed_.store(position + 1, std::memory_order_release);
    return true;
}

bool ControlWriteRing::pop(Write& write) {
    const size_t position = popped_.load(std::memory_order_relaxed);
    if (position == pushed_.load(std::memory_order_acquire)) return false;
    write = writes_[position & (kCapacity - 1)];
    popped_.store(position + 1, std::memory_order_release);
    return true;
}

} // namespace kr
