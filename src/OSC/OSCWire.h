#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kr {

// "#bundle" and its terminator: the first 8 bytes of every OSC bundle.
inline constexpr std::array<std::uint8_t, 8> kOSCBundleHeader = {'#', 'b', 'u', 'n',
                                                                 'd', 'l', 'e', 0};

// Bytes a string of textLength bytes takes on the wire: the text, at least one
// zero, padded to a multiple of 4.
constexpr std::size_t oscPaddedLength(std::size_t textLength) {
    return (textLength + 4) & ~std::size_t{3};
}

} // namespace kr
