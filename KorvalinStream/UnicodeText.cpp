#include "KorvalinStream/UnicodeText.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace kr::UnicodeText {

namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string_view wholeCharacterPrefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return {};
    characters->setText(utext.getAlias(), status);
    if (U_FAILURE(status)) return {};
    // The last boundary at or before maxBytes; offsets are UTF-8 byte offsets.
    int32_t boundary = characters->preceding(static_cast<int32_t>(maxBytes) + 1);
    return text.substr(0, boundary > 0 ? static_cast<size_t>(boundary) : 0);
}

std::string uppercased(std::string_view text) {
    return toUTF8(fromUTF8(text).toUpper(icu::Locale::getRoot()));
}

std::string capitalized(std::string_view text) {
    return toUTF8(fromUTF8(text).toTitle(nullptr, icu::Locale::getRoot()));
}

} // namespace kr::UnicodeText
