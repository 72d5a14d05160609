/*
 * Holds the theme to exact numbers: the palette, the weight each font gets and the sizes the two
 * looks produce. The colours are compared without a Qt application, while the font tests create
 * one first. The last test changes the look through scoped defaults and calls the same functions
 * again, which must then answer with other families and sizes.
 */
#include "Theme/VX.h"

#include "Theme/KorvalinFonts.h"
#include "Views/QtTestApp.h"
#include "support/ScopedDefaults.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(VX, PaletteValues) {
    struct Case {
        const char* name;
        const QColor& color;
        double r, g, b, a;
    };
    // clang-format off
    const Case cases[] = {
        {"bg",         VX::bg,         20 / 255.0,  25 / 255.0,  32 / 255.0,  1},
        {"surface",    VX::surface,    32 / 255.0,  40 / 255.0,  50 / 255.0,  1},
        {"accent",     VX::accent,     57 / 255.0,  127 / 255.0, 217 / 255.0, 1},
        {"accentHi",   VX::accentHi,   126 / 255.0, 183 / 255.0, 1.0,         1},
        {"drop",       VX::drop,       1.0,         0.5,         0.2,         1},
        {"foam",       VX::foam,       0.92,        0.92,        0.92,        1},
        {"muted",      VX::muted,      0.58,        0.58,        0.58,        1},
        {"text",       VX::text,       0.95,        0.95,        0.95,        1},
        {"rec",        VX::rec,        0.92,        0.26,        0.30,        1},
        {"kerfinGold", VX::kerfinGold, 0.9,         0.6,         0.2,         1},
        {"well",       VX::well,       0,           0,           0,           0.35},
        {"screen",     VX::screen,     0,           0,           0,           0.35},
        {"lift",       VX::lift,       1,           1,           1,           0.07},
    };
    // clang-format on
    constexpr double step = 1 / 65535.0; // QColor keeps 16 bits per component
    // A component can come back slightly off. For alpha 0.35, 0.35 × 65535 is 22937.25, kept as
    // 22937, which reads as about 0.349996 and is within one step.
    for (const Case& c : cases) {
        EXPECT_NEAR(c.color.redF(), c.r, step) << c.name;
        EXPECT_NEAR(c.color.greenF(), c.g, step) << c.name;
        EXPECT_NEAR(c.color.blueF(), c.b, step) << c.name;
        EXPECT_NEAR(c.color.alphaF(), c.a, step) << c.name;
    }
    // Checked exactly as well, since the tolerance above would let a value just short of full blue
    // pass.
    EXPECT_EQ(VX::accentHi.blueF(), 1.0f);
    EXPECT_EQ(VX::well, VX::screen);
}

TEST(VX, WeightAxisAndTextFont) {
    test::qtApp();
    // Weights lighter than regular are raised to 400 and those heavier than bold are held at 700.
    // Medium and semibold keep 500 and 600.
    const std::pair<VXWeight, int> cases[] = {
        {VXWeight::ultraLight, 400}, {VXWeight::thin, 400},   {VXWeight::light, 400},
        {VXWeight::regular, 400},    {VXWeight::medium, 500}, {VXWeight::semibold, 600},
        {VXWeight::bold, 700},       {VXWeight::heavy, 700},  {VXWeight::black, 700},
    };
    for (const auto& [weight, axis] : cases) {
        EXPECT_EQ(VX::weightAxis(weight), axis);
        const QFont font = VX::textFont(13.5, weight);
        EXPECT_EQ(font.weight(), axis);
        EXPECT_EQ(VX::fontSize(font), 13.5) << "fractions kept";
    }
}

TEST(KorvalinFonts, BrandAndSecondaryFollowTheLook) {
    test::qtApp();
    test::ScopedDefaults scoped;
    struct Case {
        double size;
        double brand, secondary;
    };
    // The secondary size is one more than the size asked for, and at least 11: 12.5 gives 13.5 and
    // 5 gives 11. The brand size has the same lower limit but comes out whole in these cases: 12.5
    // gives 14 and 15 gives 17.
    const Case korvalin[] = {{10, 11, 11}, {15, 17, 16}, {5, 11, 11},
                             {9, 11, 11},  {12, 13, 13}, {12.5, 14, 13.5}};
    for (const Case& c : korvalin) {
        const QFont brand = KorvalinFonts::brand(c.size);
        const QFont secondary = KorvalinFonts::secondary(c.size);
        EXPECT_EQ(VX::fontSize(brand), c.brand) << c.size;
        EXPECT_EQ(brand.weight(), QFont::DemiBold);
        EXPECT_EQ(VX::fontSize(secondary), c.secondary) << c.size;
        EXPECT_EQ(secondary.weight(), QFont::Normal);
        // In this look the brand font shares the text font's family and stands out by size and
        // weight.
        EXPECT_EQ(brand.family(), VX::textFont(c.size, VXWeight::regular).family());
    }
    // The look is read when a font is asked for, so the next calls already follow it.
    scoped.defaults().set("uiMode", std::string("legacy"));
    const QFont brand = KorvalinFonts::brand(7);
    const QFont secondary = KorvalinFonts::secondary(7);
    EXPECT_EQ(brand.family(), "Micro 5");
    // Here 7 becomes 14 for the brand font and stays 7 for the secondary one, so the lower limit
    // of 11 does not hold in this look.
    EXPECT_EQ(VX::fontSize(brand), 14);
    EXPECT_EQ(secondary.family(), "Cormorant Garamond");
    EXPECT_EQ(VX::fontSize(secondary), 7);
}

} // namespace
} // namespace kr
