#pragma once

#include "OSC/OSCArg.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kr {

// Builds OSC 1.0 messages and bundles, big-endian, strings zero-padded to 4 bytes.
// Stateless; callable from any thread.
namespace OSCEncode {

using Bytes = std::vector<std::uint8_t>;

// The UTF-8 bytes, one zero, then zeros up to a multiple of 4 ("abcd" takes 8).
Bytes paddedString(std::string_view text);

// Ints are clamped to the signed 32-bit range; floats keep their bit pattern.
Bytes message(std::string_view address, const std::vector<OSCArg>& args);

std::array<std::uint8_t, 8> int64Be(std::uint64_t value);

// Time tag 1 means "at once". Each element is preceded by its size.
Bytes bundle(const std::vector<Bytes>& elements, std::uint64_t timetag);

} // namespace OSCEncode
} // namespace kr
