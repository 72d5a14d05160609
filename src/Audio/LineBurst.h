#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kr {

// Memory that a later pass reads first, noted while its addresses are at hand
// and asked of the cache all at once when that pass begins, so that the
// misses overlap instead of coming one after the other. A hint only: nothing
// is read, and what does not fit is left out. Allocates only when made.
class LineBurst {
public:
    // Room for `capacity` stretches.
    explicit LineBurst(int64_t capacity);
    LineBurst(const LineBurst&) = delete;
    LineBurst& operator=(const LineBurst&) = delete;

    // The cache lines of the `bytes` bytes from `at` on; at least the line of `at`.
    void add(const void* at, size_t bytes) {
        if (count_ < capacity_) stretches_[count_++] = {at, bytes};
    }

    // Asks for every noted line, in the order noted, and forgets them.
    void issue();

private:
    struct Stretch {
        const void* at;
        size_t bytes;
    };
    std::unique_ptr<Stretch[]> stretches_;
    int64_t capacity_;
    int64_t count_ = 0;
};

} // namespace kr
