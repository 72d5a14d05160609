/*
 * Cuts, counts and rewrites UTF-8 text with ICU. The cutting and counting functions walk the bytes
 * in place through CharacterBreaks and return views into the caller's text, while the rewriting
 * ones convert to UTF-16 and back and return new strings. When ICU fails, the first group gives an
 * empty view or zero, and composed gives its input back unchanged.
 */
#include "KorvalinStream/UnicodeText.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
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

// Character boundaries of UTF-8 text, as UTF-8 byte offsets; null when ICU fails.
struct CharacterBreaks {
    // Refers to the caller's bytes without copying them, so the text must outlive this object.
    icu::LocalUTextPointer utext;
    std::unique_ptr<icu::BreakIterator> iterator;

    explicit CharacterBreaks(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        utext.adoptInstead(
            utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // ICU calls do nothing once status holds a failure, so one check here covers both calls
        // above and keeps a null iterator from being used.
        if (U_SUCCESS(status)) iterator->setText(utext.getAlias(), status);
        if (U_FAILURE(status)) iterator.reset();
    }
};

} // namespace

std::string_view wholeCharacterPrefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    CharacterBreaks breaks(text);
    if (!breaks.iterator) return {};
    // The last boundary at or before maxBytes.
    int32_t boundary = breaks.iterator->preceding(static_cast<int32_t>(maxBytes) + 1);
    // preceding looks strictly before its argument, hence the + 1 above. For "abcé", 5 bytes with
    // boundaries 0, 1, 2, 3 and 5, a limit of 4 asks for the boundary before 5 and gets 3, so the
    // result is "abc".
    return text.substr(0, boundary > 0 ? static_cast<size_t>(boundary) : 0);
}

std::string_view firstCharacters(std::string_view text, size_t count) {
    CharacterBreaks breaks(text);
    if (!breaks.iterator) return {};
    int32_t end = breaks.iterator->first();
    for (size_t i = 0; i < count; ++i) {
        const int32_t next = breaks.iterator->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    return text.substr(0, static_cast<size_t>(end));
}

size_t characterCount(std::string_view text) {
    CharacterBreaks breaks(text);
    if (!breaks.iterator) return 0;
    size_t count = 0;
    breaks.iterator->first();
    while (breaks.iterator->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

std::string collapsedWhiteSpace(std::string_view text) {
    const icu::UnicodeString unicode = fromUTF8(text);
    icu::UnicodeString out;
    bool pendingSpace = false;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            // A space is only noted here and written before the next visible character, so
            // trailing white space vanishes; leading white space is dropped because out is still
            // empty.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out.append(UChar32{' '});
        pendingSpace = false;
        out.append(c);
    }
    return toUTF8(out);
}

std::string uppercased(std::string_view text) {
    // The result can have more characters than the input: "ß" becomes "SS".
    return toUTF8(fromUTF8(text).toUpper(icu::Locale::getRoot()));
}

std::string capitalized(std::string_view text) {
    return toUTF8(fromUTF8(text).toTitle(nullptr, icu::Locale::getRoot()));
}

std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString out = nfc->normalize(fromUTF8(text), status);
    return U_SUCCESS(status) ? toUTF8(out) : std::string(text);
}

} // namespace kr::UnicodeText
