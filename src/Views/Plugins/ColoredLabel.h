#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace kr {

// A label in the given font and text colour, as the plug-in and FX views draw
// their captions.
QLabel* coloredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
void setTextColor(QLabel& label, const QColor& color);

// sRGB grey of a white level, and a colour at an opacity.
inline QColor grey(float level) {
    return QColor::fromRgbF(level, level, level);
}
inline QColor withAlpha(QColor color, float opacity) {
    color.setAlphaF(opacity);
    return color;
}

} // namespace kr
