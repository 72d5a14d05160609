/*
 * Leaves both the viewport and the content unfilled, so what the owner paints behind the area
 * shows through.
 */
#include "Views/Controls/VerticalScrollArea.h"

namespace kr {

VerticalScrollArea::VerticalScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
}

// The content must not be null. The area takes ownership of it and deletes the content it held
// before.
void VerticalScrollArea::setContent(QWidget* content) {
    setWidget(content);
    // setWidget turns the fill on.
    content->setAutoFillBackground(false);
}

} // namespace kr
