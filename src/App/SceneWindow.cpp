/*
 * A main window that owns one replaceable content widget and reports its showing, hiding and
 * closing through optional hooks.
 */
#include "App/SceneWindow.h"

#include <QCloseEvent>

namespace kr {

SceneWindow::SceneWindow(const QString& title, QSize defaultSize) {
    setWindowTitle(title);
    resize(defaultSize);
}

void SceneWindow::setContent(QWidget* content) {
    // Deletes the old content first, so `content` must not be the current widget.
    delete takeCentralWidget();
    setCentralWidget(content);
}

void SceneWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous events come from the window system, such as restoring a minimised window.
    if (onShow && !event->spontaneous()) onShow();
}

void SceneWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (onHide && !event->spontaneous()) onHide();
}

void SceneWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && onClose) onClose();
}

} // namespace kr
