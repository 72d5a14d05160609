/*
 * Builds the kit's text font and converts its sizes between pixels and Qt points. Fonts go through
 * one conversion factor in both directions, so a size that is set reads back as the same number of
 * pixels.
 */
#include "Theme/VX.h"

#include <QFontDatabase>

namespace kr::VX {

namespace {

constexpr const char* kKitFamily = "Finlandica";
// Qt sizes fonts in points of 1/72 inch at 96 logical dots per inch.
constexpr double kPointsPerPixel = 72.0 / 96.0;

} // namespace

QColor withOpacity(QColor color, double opacity) {
    // Multiplies rather than replaces: a colour at 0.35 with factor 0.5 ends at 0.175.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

int weightAxis(VXWeight weight) {
    switch (weight) {
    case VXWeight::heavy:
    case VXWeight::black:
    case VXWeight::bold:
        return 700;
    case VXWeight::semibold:
        return 600;
    case VXWeight::medium:
        return 500;
    default:
        return 400;
    }
}

QFont textFont(double size, VXWeight weight) {
    QFont font = QFontDatabase::hasFamily(kKitFamily)
                     ? QFont(kKitFamily)
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(static_cast<QFont::Weight>(weightAxis(weight)));
    setFontSize(font, size);
    return font;
}

void setFontSize(QFont& font, double size) {
    // 12 pixels become 9 points.
    font.setPointSizeF(size * kPointsPerPixel);
}

double fontSize(const QFont& font) {
    // Expects a font sized in points; Qt reports -1 for one sized in pixels.
    return font.pointSizeF() / kPointsPerPixel;
}

} // namespace kr::VX
