/*
 * Turns a key event into the names that chords are made of. The key code is tried against a fixed
 * table first, and only then are the event's characters used; modifiers come from the flag bits
 * alone.
 */
#include "Input/KeyNaming.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <utility>

namespace kr {

namespace {

// clang-format off
constexpr std::array<std::pair<uint16_t, std::string_view>, 20> kNamedKeyCodes = {{
    {36, "return"}, {48, "tab"},    {51, "delete"}, {53, "esc"},
    {122, "f1"},    {120, "f2"},    {99, "f3"},     {118, "f4"},
    {96, "f5"},     {97, "f6"},     {98, "f7"},     {100, "f8"},
    {101, "f9"},    {109, "f10"},   {103, "f11"},   {111, "f12"},
    {123, "left"},  {124, "right"}, {125, "down"},  {126, "up"},
}};
constexpr std::array<std::pair<uint64_t, std::string_view>, 4> kModifierFlags = {{
    {KeyEventInfo::kCommand, "cmd"}, {KeyEventInfo::kControl, "ctrl"},
    {KeyEventInfo::kOption, "opt"},  {KeyEventInfo::kShift, "shift"},
}};
// clang-format on

std::optional<std::string_view> fixedName(uint16_t keyCode) {
    const auto* found =
        std::ranges::find(kNamedKeyCodes, keyCode, &std::pair<uint16_t, std::string_view>::first);
    if (found == kNamedKeyCodes.end()) return std::nullopt;
    return found->second;
}

std::string lowercased(const std::string& text) {
    std::string lower;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    return lower;
}

} // namespace

std::optional<std::string> keyString(const KeyEventInfo& event) {
    // The code goes first because keys such as return or the arrows may carry control or private
    // characters that make no usable name.
    if (event.keyCode)
        if (auto name = fixedName(*event.keyCode)) return std::string(*name);
    // Text with no modifier applied is preferred; the other field may still reflect shift and
    // serves only when the first is empty.
    const std::string& characters = event.charactersWithNoModifier.empty()
                                        ? event.charactersIgnoringModifiers
                                        : event.charactersWithNoModifier;
    std::string name = lowercased(characters);
    if (name == " ") return "space";
    if (name.empty()) return std::nullopt;
    return name;
}

std::set<std::string> activeModifiers(uint64_t modifierFlags) {
    std::set<std::string> names;
    // A set has its own sorted order, so chords built from it still need normalising.
    for (const auto& [flag, name] : kModifierFlags)
        if (modifierFlags & flag) names.emplace(name);
    return names;
}

} // namespace kr
