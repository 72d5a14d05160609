/*
 * Paints its own background and outline, then lets QLineEdit draw the text, cursor and placeholder
 * over them.
 */
#include "Views/Mapper/MapperField.h"

#include "Views/Controls/MapperStyle.h"

#include <QPainter>

namespace kr {

MapperField::MapperField(const QString& placeholder, const QColor& accent, QWidget* parent)
    : QLineEdit(parent), accent_(accent) {
    setFrame(false);
    setPlaceholderText(placeholder);
    setTextMargins(10, 6, 10, 6);
    QPalette palette = this->palette();
    // The base must be transparent, or QLineEdit could paint over the shape drawn beneath it.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, ToolkitStyle::primary);
    palette.setColor(QPalette::PlaceholderText, ToolkitStyle::tertiary);
    setPalette(palette);
}

void MapperField::setAccent(const QColor& accent) {
    accent_ = accent;
    update();
}

void MapperField::paintEvent(QPaintEvent* event) {
    {
        // The inner block ends this painter before QLineEdit opens its own, since a widget may
        // have only one active painter at a time.
        QPainter painter(this);
        paintMapperShape(painter, QRectF(rect()), 6, QColor::fromRgbF(0.14f, 0.14f, 0.14f),
                         VX::withOpacity(accent_, 0.3));
    }
    QLineEdit::paintEvent(event);
}

} // namespace kr
