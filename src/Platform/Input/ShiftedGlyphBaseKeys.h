#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace kr {

// The glyph a shifted key gives, and the key that carries it on a US layout.
// Keys are named unshifted, so a chord spells shift+! as shift, 1.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 21>
    shiftedGlyphBaseKeys = {{
        {"!", "1"},  {"@", "2"}, {"#", "3"},  {"$", "4"}, {"%", "5"}, {"^", "6"}, {"&", "7"},
        {"*", "8"},  {"(", "9"}, {")", "0"},  {"_", "-"}, {"+", "="}, {"{", "["}, {"}", "]"},
        {"|", "\\"}, {":", ";"}, {"\"", "'"}, {"<", ","}, {">", "."}, {"?", "/"}, {"~", "`"},
    }};

// The base key of a shifted glyph; none for anything else.
std::optional<std::string_view> baseKeyOfShiftedGlyph(std::string_view glyph);

} // namespace kr
