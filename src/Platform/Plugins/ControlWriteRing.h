#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kr {

// Control values on their way from a plug-in's editor (one thread) to its
// render (another): a bounded single-producer single-consumer queue that
// never allocates after construction.
class ControlWriteRing {
public:
    static constexpr size_t kCapacity = 256;

    struct Write {
        uint32_t port = 0;
        float value = 0;
    };

    // False, and nothing queued, when the ring is full.
    bool push(Write write);
    // The oldest write, or false when the ring is empty.
    bool pop(Write& write);

private:
    static_assert((kCapacity & (kCapacity - 1)) == 0, "the capacity is a power of two");

    std::array<Write, kCapacity> writes_{};
    alignas(64) std::atomic<size_t> pushed_{0};
    alignas(64) std::atomic<size_t> popped_{0};
};

} // namespace kr
