/*
 * Turns a readable mix of hex pairs and quoted text into bytes, throwing std::invalid_argument on
 * malformed input.
 */
#include "support/HexBytes.h"

#include <stdexcept>
#include <string>

namespace kr::test {

namespace {

std::uint8_t nibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    // For example 'b' gives 1 + 10 = 11.
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
}

} // namespace

std::vector<std::uint8_t> hexBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == '"') {
            const auto close = text.find('"', i + 1);
            if (close == std::string_view::npos) throw std::invalid_argument("unclosed quote");
            // Copies what lies between the quotes unchanged, spaces included. For "/kr" in quotes
            // at index 0 the closing quote is at 4, so three bytes are added and reading resumes
            // at 5.
            bytes.insert(bytes.end(), text.begin() + i + 1, text.begin() + close);
            i = close + 1;
        } else {
            if (i + 1 >= text.size()) throw std::invalid_argument("odd number of hex digits");
            // The two digits must be adjacent: "2F" gives 2 << 4 | 15 = 47, while "2 F" throws at
            // the space.
            bytes.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
            i += 2;
        }
    }
    return bytes;
}

} // namespace kr::test
