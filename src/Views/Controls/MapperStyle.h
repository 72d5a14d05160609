#pragma once

#include "Input/BindingSource.h"
#include "Theme/VX.h"

#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;
class QWidget;

namespace kr {

enum class FontDesign { standard, monospaced };

// The text font of the input-mapping views, read from the look at every call:
// the system font at size and weight in the legacy look (fixed pitch for the
// monospaced design); the kit font one size up, at least 11, in the Korvalin look.
QFont mapperFont(double size, VXWeight weight, FontDesign design = FontDesign::standard);

// The toolkit's text styles and colours the mapper names, the same in both looks.
namespace ToolkitStyle {

inline const QColor primary = QColor::fromRgbF(1, 1, 1, 0.95f);
inline const QColor secondary = QColor::fromRgbF(1, 1, 1, 0.55f);
// 0.35 rather than a quarter: at least 3 : 1 on the mapper's darkest greys.
inline const QColor tertiary = QColor::fromRgbF(1, 1, 1, 0.35f);

QFont caption(FontDesign design = FontDesign::standard); // 10
QFont caption2();                                        // 9
QFont headline();                                        // 13 semibold

} // namespace ToolkitStyle

// Each input source's tint in the mapping window, opaque.
QColor accent(BindingSource source);

// Whether the legacy look is shown now: rounded corners and outlines then.
bool mapperLegacyLook();

// The colour a label or field draws its text in.
void setTextColor(QWidget& widget, const QColor& color);

// A filled shape of the mapping views: the legacy radius and a 1-point outline
// in the legacy look, square and unstroked in the Korvalin look. A clear
// stroke draws no outline.
void paintMapperShape(QPainter& painter, const QRectF& rect, double legacyRadius,
                      const QColor& fill, const QColor& stroke);

} // namespace kr
