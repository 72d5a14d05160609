/*
 * Compares pairs of names through the collator and checks the ordering it returns: case makes no
 * difference, while letters and accents do. Malformed UTF-8 must give an ordering too.
 */
#include "Platform/Text/CaseInsensitiveCollator.h"

#include <gtest/gtest.h>
#include <vector>

namespace kr {
namespace {

TEST(CaseInsensitiveCollatorTest, IgnoresCaseButNotLettersOrAccents) {
    struct Case {
        const char* a;
        const char* b;
        std::weak_ordering expected;
    };
    // "MDA ePiano" before "MDA JX10" shows that case is ignored for order as well as equality: by
    // bytes, the capital J would come before the small e.
    const std::vector<Case> cases = {
        {"apple", "Apple", std::weak_ordering::equivalent},
        {"MDA DELAY", "mda delay", std::weak_ordering::equivalent},
        {"banana", "Cherry", std::weak_ordering::less},
        {"MDA ePiano", "MDA JX10", std::weak_ordering::less},
        {"MDA Piano", "MDA ePiano", std::weak_ordering::greater},
        {"Zebra", "apple", std::weak_ordering::greater},
        {"e", "\xC3\xA9", std::weak_ordering::less}, // "é"
        {"", "a", std::weak_ordering::less},
    };
    const CaseInsensitiveCollator collator;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(collator.compare(c.a, c.b), c.expected);
    }
}

TEST(CaseInsensitiveCollatorTest, MalformedUtf8StillCompares) {
    const CaseInsensitiveCollator collator;
    EXPECT_EQ(collator.compare("\xFF\xFE", "\xFF\xFE"), std::weak_ordering::equivalent);
    // A lead byte with nothing after it must not be dropped or taken for a letter.
    EXPECT_NE(collator.compare("\xC3", "a"), std::weak_ordering::equivalent);
}

} // namespace
} // namespace kr
