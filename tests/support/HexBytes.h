#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kr::test {

// "2F 6B 00" -> {0x2F, 0x6B, 0x00}; spaces are ignored, so are the quotes of
// '"ab"', whose characters are taken as bytes: hexBytes("\"/kr\" 00").
std::vector<std::uint8_t> hexBytes(std::string_view text);

} // namespace kr::test
