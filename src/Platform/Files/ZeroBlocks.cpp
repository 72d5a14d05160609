/*
 * Compares the bytes with a static block of zeros, a block at a time: 10000 bytes take 4096, 4096
 * and 1808. An empty span counts as all zero.
 */
#include "Platform/Files/ZeroBlocks.h"

#include <array>
#include <cstring>

namespace kr {

bool allZero(std::span<const std::byte> bytes) {
    static constexpr std::array<std::byte, kZeroBlockBytes> zeros{};
    while (!bytes.empty()) {
        const size_t n = std::min(bytes.size(), zeros.size());
        if (std::memcmp(bytes.data(), zeros.data(), n) != 0) return false;
        bytes = bytes.subspan(n);
    }
    return true;
}

} // namespace kr
