#pragma once

#include <string>
#include <string_view>

namespace kr {

// The bytes as valid UTF-8: every ill-formed sequence (stray continuation
// bytes, truncated, overlong or surrogate sequences, code points above
// U+10FFFF) becomes one U+FFFD per maximal ill-formed subpart.
std::string repairUtf8(std::string_view bytes);

} // namespace kr
