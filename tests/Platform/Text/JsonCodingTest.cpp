/*
 * Checks that the JSON number readers convert only what fits their type and throw a JSON exception
 * for the rest, with no coercion from strings, booleans or null.
 */
#include "Platform/Text/JsonCoding.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using nlohmann::json;

TEST(JsonCoding, IntegerAcceptsWholeNumbersInRangeOnly) {
    EXPECT_EQ(jsonInteger(nlohmann::json(-5)), -5);
    EXPECT_EQ(jsonInteger(nlohmann::json(2.0)), 2);
    EXPECT_EQ(jsonInteger(nlohmann::json(INT64_MAX)), INT64_MAX);
    // 2^63 is one more than INT64_MAX, and 1e19 lies beyond it too; 2.5 would lose its fraction.
    for (const auto& bad : {nlohmann::json(2.5), nlohmann::json(1e19), nlohmann::json(-1e19),
                            nlohmann::json(uint64_t{1} << 63), nlohmann::json("3"),
                            nlohmann::json(true), nlohmann::json(nullptr)}) {
        EXPECT_THROW(jsonInteger(bad), nlohmann::json::exception) << bad.dump();
    }
}

TEST(JsonCoding, Number32AcceptsNumbersWithinFloatRange) {
    EXPECT_FLOAT_EQ(jsonFloat(nlohmann::json(0.25)), 0.25f);
    EXPECT_FLOAT_EQ(jsonFloat(nlohmann::json(-3)), -3.0f);
    // 1e39 is a finite double but exceeds the largest float, about 3.4e38.
    for (const auto& bad : {nlohmann::json(1e39), nlohmann::json(-1e300), nlohmann::json("0.5"),
                            nlohmann::json(false)}) {
        EXPECT_THROW(jsonFloat(bad), nlohmann::json::exception) << bad.dump();
    }
}

} // namespace
} // namespace kr
