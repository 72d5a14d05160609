/*
 * Checks that fixedText writes a point and the expected rounding even when the process's numeric
 * locale uses a comma.
 */
#include "Platform/DecimalText.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>

namespace kr {
namespace {

// The process's numbers as a German desktop sets them, when the machine has that locale.
class CommaLocale {
public:
    // setlocale returns a pointer that later calls may overwrite, so the name is copied before the
    // loop changes the locale. With none of the three installed, the locale stays as it was.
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
        // 5.25 is an exact tie and goes to the even digit, 5.2; 5.35 is stored slightly below its
        // decimal value and gives 5.3.
        const char* text;
    } cases[] = {
        {0.8404, 3, "0.840"}, {5.25, 1, "5.2"}, {5.35, 1, "5.3"},
        {-0.06, 1, "-0.1"},   {12, 0, "12"},    {1e20, 1, "100000000000000000000.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixedText(c.value, c.decimals), c.text) << c.value;
}

} // namespace
} // namespace kr
