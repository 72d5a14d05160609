/*
 * Searches the table linearly by its shifted glyphs: "!" gives "1", while "1" itself gives none.
 * The views returned point at literals and stay valid.
 */
#include "Platform/Input/ShiftedGlyphBaseKeys.h"

#include <algorithm>

namespace kr {

std::optional<std::string_view> baseKeyOfShiftedGlyph(std::string_view glyph) {
    const auto* found = std::ranges::find(shiftedGlyphBaseKeys, glyph,
                                          &std::pair<std::string_view, std::string_view>::first);
    if (found == shiftedGlyphBaseKeys.end()) return std::nullopt;
    return found->second;
}

} // namespace kr
