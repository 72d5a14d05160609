#include "Platform/Text/DecimalText.h"

#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace kr {
namespace {

// The process's numbers as a German desktop sets them, when the machine has that locale.
class CommaLocale {
public:
    CommaLocale() : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name)) return;
    }
    ~CommaLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }

private:
    std::string previous_;
};

TEST(DecimalText, FixedTextWritesAPointWhateverTheLocale) {
    const CommaLocale comma;
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.8404, 3, "0.840"}, {5.25, 1, "5.2"}, {5.35, 1, "5.3"},
        {-0.06, 1, "-0.1"},   {12, 0, "12"},    {1e20, 1, "100000000000000000000.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixedText(c.value, c.decimals), c.text) << c.value;
}

// Each line printed by the C library in the C locale, and by cFormat under a
// comma locale; the expected texts are written out where rounding is the point.
TEST(DecimalText, CFormatPrintsAsTheCLibraryDoesInTheCLocale) {
    const struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"%.2f", 0.125, "0.12"}, // exact half: to even, not away from zero
        {"%.2f", 0.375, "0.38"}, // exact half, even neighbour above
        {"%.0f%%", 12.5, "12%"}, // play volume 0.125
        {"%.0f%%", 13.5, "14%"},
        {"%.0f%%", 0.5, "0%"},
        {"%.1f", 0.25, "0.2"},
        {"%.1f", -0.25, "-0.2"},
        {"%.2f", -0.0, "-0.00"}, // negative zero keeps its sign
        {"%.2f", -0.001, "-0.00"},
        {"%.0f", -0.4, "-0"},
        {"%.1f", 2.675, "2.7"},  // 2.675 is stored just above the half
        {"%.2f", 2.675, "2.67"}, // and 2.675 with two decimals just below
        {"RT %.1fms", 5.35, "RT 5.3ms"},
        {"RT %.1f MS", 10.05, "RT 10.1 MS"},
        {"%.0f dB", -6.5, "-6 dB"},
        {"%.1fs", 1e6, "1000000.0s"},
        {"%.1f", std::numeric_limits<double>::infinity(), "inf"},
        {"%.3fs", 0.0005, "0.001s"},
    };
    std::setlocale(LC_NUMERIC, "C");
    for (const auto& c : cases) {
        char printed[64];
        std::snprintf(printed, sizeof printed, c.format, c.value);
        EXPECT_STREQ(printed, c.text) << c.format << " " << c.value;
    }
    const CommaLocale comma;
    for (const auto& c : cases)
        EXPECT_EQ(cFormat(c.format, c.value), c.text) << c.format << " " << c.value;
    EXPECT_EQ(cFormat("%d:%04.1f / %d:%02d", 1, 5.05, 2, 7), "1:05.0 / 2:07");
}

} // namespace
} // namespace kr
