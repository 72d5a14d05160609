/*
 * Sets a label's text colour through its palette; coloredLabel uses setTextColor for this, and
 * callers can use it to recolour a label later.
 */
#include "Views/Plugins/ColoredLabel.h"

#include <QLabel>

namespace kr {

QLabel* coloredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setTextColor(*label, color);
    return label;
}

void setTextColor(QLabel& label, const QColor& color) {
    // Starting from the label's own palette leaves its other roles as they were.
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

} // namespace kr
