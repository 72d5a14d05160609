#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace kr {

// A block of 64-bit atomic counters, each alone on a 128-byte line so that
// counters written by different threads never share a cache line. The owner
// keeps the only instance; cells start at 0.
class VXAtomicCells {
public:
    explicit VXAtomicCells(int64_t count);
    VXAtomicCells(const VXAtomicCells&) = delete;
    VXAtomicCells& operator=(const VXAtomicCells&) = delete;

    int64_t count() const { return count_; }

    int64_t load(int64_t i) const { return cell(i).load(std::memory_order_acquire); }
    // For figures that are only reported and for cells one thread keeps to itself.
    int64_t loadRelaxed(int64_t i) const { return cell(i).load(std::memory_order_relaxed); }
    void store(int64_t i, int64_t value) { cell(i).store(value, std::memory_order_release); }
    void storeRelaxed(int64_t i, int64_t value) { cell(i).store(value, std::memory_order_relaxed); }
    void add(int64_t i, int64_t delta) { cell(i).fetch_add(delta, std::memory_order_relaxed); }
    int64_t exchange(int64_t i, int64_t value) {
        return cell(i).exchange(value, std::memory_order_acq_rel);
    }
    // Raises the cell to value when value is greater.
    void storeMax(int64_t i, int64_t value);

private:
    struct alignas(128) Cell {
        std::atomic<int64_t> value{0};
    };
    static_assert(sizeof(Cell) == 128);

    std::atomic<int64_t>& cell(int64_t i) const { return cells_[i].value; }

    int64_t count_;
    std::unique_ptr<Cell[]> cells_;
};

} // namespace kr
