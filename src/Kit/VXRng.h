#pragma once

#include <cstdint>

namespace kr {

// A 32-bit xorshift generator (13, 17, 5).
struct VXRng {
    uint32_t state;

    // A seed of 0 would stay 0 for ever; it becomes 74565.
    explicit VXRng(uint32_t seed) : state(seed == 0 ? 74565u : seed) {}

    // The next number, from 0 to 1 inclusive (24 bits).
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state & 0xFFFFFFu) / 16777215.0f;
    }
};

} // namespace kr
