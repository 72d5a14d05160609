/*
 * Checks that UUIDs survive the trip through text and JSON, and that other input is refused.
 * Parsing reports failure as an empty optional, while decoding from JSON throws. Both accept the
 * hyphenated form, and output is in upper case.
 */
#include "Platform/Text/UUID.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace kr {
namespace {

// Upper case, so that it can serve both as input and as the text expected back.
constexpr const char* kCanonical = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(UUID, ReadsOnlyTheCanonicalFormAndWritesItInUpperCase) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {kCanonical, true},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950", false},   // 35 characters
        {"0F8FAD5B-D9CB-469F-A165-70867728950E0", false}, // 37
        {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", false},
        {"0F8FAD5BD-9CB-469F-A165-70867728950E", false}, // hyphen moved
        {"0F8FAD5B-D9CB-469F-A165-70867728950G", false},
        {"0F8FAD5BD9CB469FA16570867728950E", false},
        {" 0F8FAD5B-D9CB-469F-A165-70867728950E", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto id = UUID::parse(c.text);
        // Fatal on a mismatch, with the offending text printed; valid entries go on to the
        // comparison, where the lower-case one must come out in upper case.
        ASSERT_EQ(id.has_value(), c.valid) << c.text;
        if (id) {
            EXPECT_EQ(id->uppercaseText(), kCanonical);
        }
    }
}

// A stored record's errors are printed: they never quote what it holds.
TEST(UUID, AValueThatIsNoUUIDFailsToDecodeWithoutQuotingIt) {
    const std::string held = "secret-" + std::string(1000, 'x');
    try {
        (void)nlohmann::json(held).get<UUID>();
        FAIL() << "decoded";
    } catch (const nlohmann::json::exception& error) {
        EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
    }
}

TEST(UUID, RandomIdsAreVersionFourAndDistinct) {
    std::set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        const UUID id = UUID::random();
        const std::string text = id.uppercaseText();
        // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), which holds the version.
        EXPECT_EQ(text[14], '4') << text;
        // Index 19 opens the fourth group. Its top two bits are the variant, binary 10, which
        // leaves 8, 9, A or B.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(UUID::parse(text), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUID, CodesAsAJsonStringAndRefusesAnythingElse) {
    const UUID id = *UUID::parse(kCanonical);
    EXPECT_EQ(nlohmann::json(id).dump(), std::string("\"") + kCanonical + "\"");
    EXPECT_EQ(nlohmann::json(kCanonical).get<UUID>(), id);
    // Each text is valid JSON, so the parse succeeds and the exception comes from the conversion.
    for (const char* bad : {"42", "null", "\"not an id\"", "[]"}) {
        EXPECT_THROW(nlohmann::json::parse(bad).get<UUID>(), nlohmann::json::exception) << bad;
    }
}

} // namespace
} // namespace kr
