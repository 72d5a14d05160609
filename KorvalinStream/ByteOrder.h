/*
 * Converts integers to and from bytes by shifting, so the host's order plays no part; callers must
 * supply enough bytes.
 */
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

// Fixed byte orders of the stream protocol, independent of the host's.
namespace kr::ByteOrder {

// For uint16_t 0x1234, out[0] is 0x12 and out[1] 0x34.
template <std::unsigned_integral T> void storeBigEndian(uint8_t* out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
}

template <std::unsigned_integral T> T loadBigEndian(const uint8_t* in) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>((value << 8) | in[i]);
    return value;
}

// -2 becomes 0xFFFE, stored as FE FF.
inline void storeLittleEndian16(uint8_t* out, int16_t value) {
    auto bits = static_cast<uint16_t>(value);
    out[0] = static_cast<uint8_t>(bits);
    out[1] = static_cast<uint8_t>(bits >> 8);
}

} // namespace kr::ByteOrder
