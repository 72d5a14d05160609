/*
 * Leaves all drawing to the function given at construction and keeps one menu, owned by the
 * button, which callers empty through clearedMenu before adding entries.
 */
#include "Views/Plugins/PaintedMenuButton.h"

#include <QMenu>
#include <QPainter>

namespace kr {

PaintedMenuButton::PaintedMenuButton(Paint paint, QWidget* parent)
    : QToolButton(parent), paint_(std::move(paint)) {
    setPopupMode(QToolButton::InstantPopup);
    setMenu(new QMenu(this));
}

QMenu& PaintedMenuButton::clearedMenu() {
    menu()->clear();
    return *menu();
}

void PaintedMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_(painter, rect());
}

} // namespace kr
