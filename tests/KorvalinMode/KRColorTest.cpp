#include "KorvalinMode/KRColor.h"

#include "KorvalinMode/KRAdditiveTriangles.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

// The landing pixel worked out directly is the one the QColor path gives, for
// the components and opacities where rounding to 16 bits and then to 8 bits
// could part them: the ends, odd fractions, and the painter's opacities.
TEST(KRColorTest, SrgbPixelLandsAsTheQColorPath) {
    const KRRGB colours[] = {{0, 0, 0},       {255, 255, 255},   {77, 141, 230},
                             {0.5, 254.5, 1}, {127.5, 128, 0.2}, {254.99, 3.3, 200.01}};
    const double opacities[] = {0, 1, 0.5, 1.0 / 3, 0.95, 0.376, 0.0001, 0.9999, 96.0 / 255};
    const double painterOpacities[] = {1, 0, 0.2, 0.5, 1.0 / 3, 0.999};
    for (const KRRGB& c : colours)
        for (double o : opacities)
            for (double p : painterOpacities)
                EXPECT_EQ(srgbPixel(c, o, p), KRAdditiveTriangles::pixel(srgb(c, o), p))
                    << c.r << " " << c.g << " " << c.b << " at " << o << " × " << p;
    // Every level of a component, at opacities that do not divide evenly.
    for (int k = 0; k <= 2550; ++k) {
        const double v = k / 10.0;
        const KRRGB c{v, 255 - v, v / 2};
        const double o = (k % 97) / 96.0;
        const double p = (k % 13) / 12.0;
        ASSERT_EQ(srgbPixel(c, o, p), KRAdditiveTriangles::pixel(srgb(c, o), p)) << v;
    }
}

} // namespace
} // namespace kr
