/*
 * Tracks hover and the left button for the painted buttons built on it, and runs the action on
 * release. Each handler sets its flag and asks for a repaint; drawing is left to the subclasses.
 */
#include "Views/Mapper/MapperButton.h"

#include <QMouseEvent>

namespace kr {

MapperButton::MapperButton(std::function<void()> action, QWidget* parent)
    : QWidget(parent), action_(std::move(action)) {
    setAttribute(Qt::WA_Hover);
}

void MapperButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    update();
}

void MapperButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    update();
}

void MapperButton::mousePressEvent(QMouseEvent* event) {
    // QWidget's handler ignores the event, so presses of other buttons pass on to the parent.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressing_ = true;
    update();
}

void MapperButton::mouseMoveEvent(QMouseEvent* event) {
    // A drag held from the press keeps the button pressed wherever it goes.
    if (event->buttons() & Qt::LeftButton) {
        pressing_ = true;
        update();
    }
}

void MapperButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressing_) return QWidget::mouseReleaseEvent(event);
    pressing_ = false;
    update();
    // A release outside the button cancels the click. The pressed state is already cleared when
    // the action runs, and no member is touched after it.
    if (rect().contains(event->position().toPoint()) && action_) action_();
}

} // namespace kr
