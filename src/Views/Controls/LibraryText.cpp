/*
 * Makes fonts, white tints and labels for text, with the font's face and size chosen by the UI
 * mode at the moment of the call.
 */
#include "Views/Controls/LibraryText.h"

#include "State/UIPrefKey.h"
#include "Theme/VX.h"

#include <QFontDatabase>
#include <QLabel>

namespace kr::LibraryText {

bool legacyLook() {
    return UIPrefKey::currentMode() == UIMode::legacy;
}

QColor white(double opacity) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity));
}

// A font already handed out does not follow a later change of look; the caller has to ask again
// and set it anew.
QFont lookFont(double kitSize, double legacySize) {
    if (!legacyLook()) return VX::textFont(kitSize, VXWeight::regular);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    VX::setFontSize(font, legacySize);
    return font;
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* line = new QLabel(text, parent);
    line->setFont(font);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, color);
    line->setPalette(palette);
    return line;
}

} // namespace kr::LibraryText
