#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace kr {

// The text helpers of the library panel's views.
namespace LibraryText {

// The look chosen now is the legacy one.
bool legacyLook();
// White at an opacity.
QColor white(double opacity);
// The kit face at kitSize in the Korvalin look, the system's fixed-pitch
// face at legacySize in the legacy look.
QFont lookFont(double kitSize, double legacySize);
// A plain label in a font and colour.
QLabel* label(const QString& text, const QFont& font, const QColor& color,
              QWidget* parent = nullptr);

} // namespace LibraryText

} // namespace kr
