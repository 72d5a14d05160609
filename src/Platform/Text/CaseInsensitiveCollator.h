#pragma once

#include <compare>
#include <string_view>

struct UCollator;

namespace kr {

// Orders UTF-8 text as the user's language sorts it, with letter case ignored
// ("apple" and "Apple" are equal; "banana" sorts before "Cherry"). Accents
// still count.
class CaseInsensitiveCollator {
public:
    CaseInsensitiveCollator();
    ~CaseInsensitiveCollator();
    CaseInsensitiveCollator(const CaseInsensitiveCollator&) = delete;
    CaseInsensitiveCollator& operator=(const CaseInsensitiveCollator&) = delete;

    std::weak_ordering compare(std::string_view a, std::string_view b) const;

private:
    UCollator* collator_; // null when ICU has no collation data: bytes are compared
};

} // namespace kr
