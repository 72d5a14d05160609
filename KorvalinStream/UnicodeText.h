#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Character-aware operations on UTF-8 text, where "character" is a user-perceived
// character (an extended grapheme cluster: an emoji sequence, a letter with its
// combining marks).
namespace kr::UnicodeText {

// The longest start of `text` made of whole characters that is at most
// `maxBytes` UTF-8 bytes long.
std::string_view wholeCharacterPrefix(std::string_view text, size_t maxBytes);

// The start of `text` made of at most `count` whole characters.
std::string_view firstCharacters(std::string_view text, size_t count);
size_t characterCount(std::string_view text);

// Every run of Unicode White_Space made one space, and none at either end.
std::string collapsedWhiteSpace(std::string_view text);

// Upper case, independent of the user's locale.
std::string uppercased(std::string_view text);

// The first letter of each word upper case, the rest lower case.
std::string capitalized(std::string_view text);

// Canonical composition (NFC), so that equal texts compare equal byte for byte.
std::string composed(std::string_view text);

} // namespace kr::UnicodeText
