/*
 * Colours a widget through its palette; auto-fill makes Qt paint that colour behind it.
 */
#include "App/WindowBackground.h"

#include <QWidget>

namespace kr {

void fillBackground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace kr
