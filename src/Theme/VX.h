#pragma once

#include <QColor>
#include <QFont>

namespace kr {

// Font weights as views name them.
enum class VXWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

// The kit palette, one text face and its sizing: every window draws with these.
namespace VX {

inline const QColor bg{20, 25, 32};
inline const QColor surface{32, 40, 50};
inline const QColor accent{57, 127, 217};
inline const QColor accentHi{126, 183, 255};
inline const QColor drop = QColor::fromRgbF(1.0f, 0.5f, 0.2f);
inline const QColor foam = QColor::fromRgbF(0.92f, 0.92f, 0.92f);
inline const QColor muted = QColor::fromRgbF(0.58f, 0.58f, 0.58f);
inline const QColor text = QColor::fromRgbF(0.95f, 0.95f, 0.95f);
inline const QColor rec = QColor::fromRgbF(0.92f, 0.26f, 0.30f);
inline const QColor kerfinGold = QColor::fromRgbF(0.9f, 0.6f, 0.2f);
inline const QColor well = QColor::fromRgbF(0, 0, 0, 0.35f);
inline const QColor screen = well;
inline const QColor lift = QColor::fromRgbF(1, 1, 1, 0.07f);

// The colour at the given opacity (its own opacity times the factor).
QColor withOpacity(QColor color, double opacity);

// The kit text face's weight axis: 700 for bold and above, 600 semibold,
// 500 medium, 400 for anything lighter.
int weightAxis(VXWeight weight);

// The kit text font ("Finlandica") at a size and weight; the system font when
// that face is not registered.
QFont textFont(double size, VXWeight weight);

// Sizes are in device-independent pixels (one point of the views' geometry),
// fractions kept; every kit font is sized through these two.
void setFontSize(QFont& font, double size);
double fontSize(const QFont& font);

} // namespace VX

} // namespace kr
