#pragma once

#include <cstdint>

// Sums and differences of 64-bit times that wrap instead of overflowing: a
// peer's times are outside input, and absurd ones must only make absurd
// results, never undefined behaviour.
namespace kr::WrappingInt {

inline int64_t difference(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

inline int64_t sum(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

} // namespace kr::WrappingInt
