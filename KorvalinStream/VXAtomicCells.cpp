#include "KorvalinStream/VXAtomicCells.h"

namespace kr {

VXAtomicCells::VXAtomicCells(int64_t count)
    : count_(count), cells_(std::make_unique<Cell[]>(static_cast<size_t>(count))) {
}

void VXAtomicCells::storeMax(int64_t i, int64_t value) {
    auto& target = cell(i);
    int64_t seen = target.load(std::memory_order_relaxed);
    // A failed exchange refreshes `seen`; stop once the cell holds value or more.
    while (seen < value && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

} // namespace kr
