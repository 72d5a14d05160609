/*
 * Feeds valid and damaged byte strings to the UTF-8 repair and compares the result byte for byte.
 * Valid text passes unchanged, and ill-formed parts become U+FFFD, written EF BF BD.
 */
#include "Platform/Text/Utf8.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        const char* what;
        std::string_view bytes;
        std::string_view repaired;
    };
    // A cut-off but so far valid sequence gives one replacement; bytes that cannot continue give
    // one each. In ED A0 80, ED allows only 80 to 9F next, so all three bytes are replaced singly.
    const Case cases[] = {
        {"ASCII", "Synth 2", "Synth 2"},
        {"valid two to four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"},
        {"stray continuation bytes",
         "a\x80\xBF"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"a truncated sequence is one replacement", "x\xE2\x82", "x\xEF\xBF\xBD"},
        {"a sequence cut by ASCII",
         "\xF0\x9F\x8E"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bytes that never start a sequence", "\xFE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(repairUtf8(c.bytes), c.repaired) << c.what;
}

} // namespace
} // namespace kr
