/*
 * Supplies the fonts, source tints and filled shapes of the mapping views. mapperFont and
 * paintMapperShape ask for the look on every call and keep nothing, so a view picks up a new look
 * only by calling them again. The ToolkitStyle fonts go straight to the system font and skip that
 * question.
 */
#include "Views/Controls/MapperStyle.h"

#include "State/UIPrefKey.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <algorithm>

namespace kr {

namespace {

QFont::Weight systemWeight(VXWeight weight) {
    switch (weight) {
    case VXWeight::ultraLight:
        return QFont::ExtraLight;
    case VXWeight::thin:
        return QFont::Thin;
    case VXWeight::light:
        return QFont::Light;
    case VXWeight::regular:
        return QFont::Normal;
    case VXWeight::medium:
        return QFont::Medium;
    case VXWeight::semibold:
        return QFont::DemiBold;
    case VXWeight::bold:
        return QFont::Bold;
    case VXWeight::heavy:
        return QFont::ExtraBold;
    case VXWeight::black:
        return QFont::Black;
    }
    // A value that matches no case above falls back to normal weight.
    return QFont::Normal;
}

QFont systemFont(double size, VXWeight weight, FontDesign design) {
    QFont font = QFontDatabase::systemFont(
        design == FontDesign::monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
    font.setWeight(systemWeight(weight));
    VX::setFontSize(font, size);
    return font;
}

} // namespace

bool mapperLegacyLook() {
    return UIPrefKey::currentMode() == UIMode::legacy;
}

QFont mapperFont(double size, VXWeight weight, FontDesign design) {
    if (mapperLegacyLook()) return systemFont(size, weight, design);
    // Size 9 would become 10 and is raised to 11, while size 12 becomes 13. The design is not
    // passed on, so it has an effect only in the legacy look.
    return VX::textFont(std::max(size + 1, 11.0), weight);
}

namespace ToolkitStyle {

QFont caption(FontDesign design) {
    return systemFont(10, VXWeight::regular, design);
}

QFont caption2() {
    return systemFont(9, VXWeight::regular, FontDesign::standard);
}

QFont headline() {
    return systemFont(13, VXWeight::semibold, FontDesign::standard);
}

} // namespace ToolkitStyle

QColor accent(BindingSource source) {
    switch (source) {
    case BindingSource::keyboard:
        return {77, 141, 230};
    case BindingSource::joystick:
        return {179, 102, 230};
    case BindingSource::midi:
        return {230, 153, 51};
    case BindingSource::osc:
        return {77, 204, 102};
    }
    return {77, 141, 230};
}

// Labels draw with WindowText and text fields with Text, so both roles are set. Starting from the
// widget's own palette keeps its other colours.
void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

void paintMapperShape(QPainter& painter, const QRectF& rect, double legacyRadius,
                      const QColor& fill, const QColor& stroke) {
    // Save and restore keep the caller's pen, brush and render hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool legacy = mapperLegacyLook();
    // Half the height is the limit, so a radius of 8 on a shape 10 high becomes 5.
    const double radius = legacy ? std::min(legacyRadius, rect.height() / 2) : 0;
    const bool outlined = legacy && stroke.alpha() > 0;
    // The outline is drawn inside the rectangle, so the shape keeps its size.
    const QRectF shape = outlined ? rect.adjusted(0.5, 0.5, -0.5, -0.5) : rect;
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    painter.setPen(outlined ? QPen(stroke, 1) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawPath(path);
    painter.restore();
}

} // namespace kr
