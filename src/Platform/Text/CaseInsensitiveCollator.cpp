#include "Platform/Text/CaseInsensitiveCollator.h"

#include <cstring>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

namespace kr {

namespace {

// The user's locale; the C and POSIX locales (ICU's "en_US_POSIX") collate in
// code-point order, where case always counts, so they get the root order.
const char* collationLocale() {
    const char* locale = uloc_getDefault();
    return std::strcmp(locale, "en_US_POSIX") == 0 ? "" : locale;
}

} // namespace

CaseInsensitiveCollator::CaseInsensitiveCollator() {
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open(collationLocale(), &status);
    if (U_FAILURE(status)) {
        ucol_close(collator_);
        collator_ = nullptr;
        return;
    }
    // Secondary strength: base letters and accents count, case does not.
    ucol_setStrength(collator_, UCOL_SECONDARY);
}

CaseInsensitiveCollator::~CaseInsensitiveCollator() {
    ucol_close(collator_);
}

std::weak_ordering CaseInsensitiveCollator::compare(std::string_view a, std::string_view b) const {
    if (!collator_) return a <=> b;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        ucol_strcollUTF8(collator_, a.data(), static_cast<int32_t>(a.size()), b.data(),
                         static_cast<int32_t>(b.size()), &status);
    if (result == UCOL_LESS) return std::weak_ordering::less;
    if (result == UCOL_GREATER) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

} // namespace kr
