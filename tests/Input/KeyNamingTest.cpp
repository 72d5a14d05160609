/*
 * Pins down three lookups: key event to key name, modifier flags to modifier names, and shifted
 * glyph to the key that carries it. A key name is sought by key code first, then in the characters
 * without modifiers, then in the event's own characters, and there is none if all three fail.
 */
#include "Input/KeyNaming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Leaving out the last argument makes the final fallback empty, so such a case can only be named
// by its code or its unmodified characters.
KeyEventInfo key(std::optional<uint16_t> code, std::string noModifier,
                 std::string ignoringModifiers = {}) {
    return {.keyCode = code,
            .charactersWithNoModifier = std::move(noModifier),
            .charactersIgnoringModifiers = std::move(ignoringModifiers)};
}

TEST(KeyNaming, NamesNumberedKeysThenTheUnmodifiedCharacters) {
    const std::vector<std::pair<KeyEventInfo, std::optional<std::string>>> cases = {
        {key(36, "\r"), "return"},
        {key(51, ""), "delete"},
        {key(122, ""), "f1"},
        {key(111, ""), "f12"},
        {key(126, ""), "up"},
        {key(48, "x", "y"), "tab"},         // the code table wins
        {key(49, " "), "space"},            // no entry for 49: named by its character
        {key(std::nullopt, "1", "!"), "1"}, // shift+1
        {key(std::nullopt, "A"), "a"},      // lower-cased
        {key(std::nullopt, "", "Ä"), "ä"},  // no unmodified characters: the event's own
        {key(std::nullopt, "", " "), "space"},
        {key(std::nullopt, "", ""), std::nullopt}, // a dead key
        {key(77, "", ""), std::nullopt},           // a code without a fixed name
    };
    for (const auto& [event, name] : cases)
        EXPECT_EQ(keyString(event), name)
            << event.charactersWithNoModifier << "|" << event.charactersIgnoringModifiers;
}

TEST(KeyNaming, OnlyTheFourModifierFlagsGiveNames) {
    EXPECT_THAT(activeModifiers(0x100000), ElementsAre("cmd"));
    EXPECT_THAT(activeModifiers(0x40000), ElementsAre("ctrl"));
    EXPECT_THAT(activeModifiers(0x80000), ElementsAre("opt"));
    EXPECT_THAT(activeModifiers(0x20000), ElementsAre("shift"));
    // The value is the sum of the four flags above. The names come in a fixed order that does not
    // follow the bits: "ctrl" (0x40000) precedes "opt" (0x80000).
    EXPECT_THAT(activeModifiers(0x1e0000), ElementsAre("cmd", "ctrl", "opt", "shift"));
    // caps lock, numeric pad, function
    EXPECT_THAT(activeModifiers(0x10000 | 0x200000 | 0x800000), IsEmpty());
}

TEST(KeyNaming, ShiftedGlyphsMapToTheKeysThatCarryThem) {
    // The size check catches an entry added or lost that the samples below would miss.
    EXPECT_EQ(shiftedGlyphBaseKeys.size(), 21u);
    EXPECT_EQ(baseKeyOfShiftedGlyph("!"), "1");
    EXPECT_EQ(baseKeyOfShiftedGlyph("|"), "\\");
    EXPECT_EQ(baseKeyOfShiftedGlyph("\""), "'");
    EXPECT_EQ(baseKeyOfShiftedGlyph("~"), "`");
    // Only a whole string that is itself a shifted glyph matches: an unshifted character or a
    // repeated glyph has no base key.
    EXPECT_EQ(baseKeyOfShiftedGlyph("1"), std::nullopt);
    EXPECT_EQ(baseKeyOfShiftedGlyph("!!"), std::nullopt);
}

} // namespace
} // namespace kr
