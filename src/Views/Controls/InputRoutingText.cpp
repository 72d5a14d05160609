/*
 * Picks the font for each text style of the input routing panels and builds labels from a given
 * font and colour. The look is read when a font is requested, so a label keeps its old font after
 * a look change until it is given a new one.
 */
#include "Views/Controls/InputRoutingText.h"

#include "State/UIPrefKey.h"
#include "Theme/VX.h"

#include <QFontDatabase>
#include <QLabel>

namespace kr {

QFont inputRoutingFont(InputRoutingText style) {
    struct Sizes {
        double korvalin;
        double legacy;
        bool monospaced;
    };
    // Sizes are in pixels, the Korvalin one first; the monospaced flag matters only in the legacy
    // look.
    const Sizes sizes = [style] {
        switch (style) {
        case InputRoutingText::emptyDevices:
            return Sizes{12, 11, false};
        case InputRoutingText::warning:
            return Sizes{11, 10, false};
        case InputRoutingText::emptyScenes:
            return Sizes{11, 10, false};
        case InputRoutingText::caption:
        case InputRoutingText::deviceName:
        case InputRoutingText::pairLabel:
            break;
        }
        // The caption, device name and pair label styles share this entry: 11 in the Korvalin
        // look, 9 in the fixed-width legacy font.
        return Sizes{11, 9, true};
    }();
    if (UIPrefKey::currentMode() != UIMode::legacy)
        return VX::textFont(sizes.korvalin, VXWeight::regular);
    QFont font = QFontDatabase::systemFont(sizes.monospaced ? QFontDatabase::FixedFont
                                                            : QFontDatabase::GeneralFont);
    VX::setFontSize(font, sizes.legacy);
    return font;
}

QLabel* inputRoutingLabel(const QString& text, const QFont& font, const QColor& color,
                          QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    // QLabel draws its text in the WindowText role.
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace kr
