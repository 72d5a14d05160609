/*
 * Turns a tag's text and colour into a label widget.
 */
#include "KorvalinMode/KRTag.h"

#include "Theme/VX.h"

#include <QLabel>

namespace kr {

// Without a parent the caller owns the label. The fixed policy holds it at its size hint.
QLabel* KRTag::makeLabel(QWidget* parent) const {
    auto* label = new QLabel(text, parent);
    QFont font = VX::textFont(11, VXWeight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

} // namespace kr
