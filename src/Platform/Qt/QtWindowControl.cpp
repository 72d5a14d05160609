/*
 * Carries out window commands on the application's Qt widgets. Commands for the active window ask
 * Qt for it on each call and do nothing when there is none, while hiding, showing and raising walk
 * the top-level windows and skip those not visible. Cycling describes the same windows as plain
 * candidates and leaves the choice to nextWindowToCycle.
 */
#include "Platform/Qt/QtWindowControl.h"

#include <QApplication>

namespace kr {

namespace {

// Popups, tool windows and tooltips carry other window types and so are left out, as is a window
// flagged to refuse focus.
bool canBecomeActive(const QWidget* window) {
    const auto type = window->windowType();
    return (type == Qt::Window || type == Qt::Dialog) &&
           !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

} // namespace

std::vector<QWidget*> QtWindowControl::windows() {
    std::vector<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isWindow()) found.push_back(widget);
    return found;
}

bool QtWindowControl::hasActiveWindow() const {
    return QApplication::activeWindow() != nullptr;
}

void QtWindowControl::closeActiveWindow() {
    // close() sends a close event first, which the window may refuse.
    if (QWidget* window = QApplication::activeWindow()) window->close();
}

void QtWindowControl::minimizeActiveWindow() {
    if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
}

void QtWindowControl::zoomActiveWindow() {
    QWidget* window = QApplication::activeWindow();
    if (!window) return;
    // The exclusive or flips the maximised bit alone, so a second call undoes the first and the
    // other state bits stay as they were.
    window->setWindowState(window->windowState() ^ Qt::WindowMaximized);
}

void QtWindowControl::toggleFullScreenActiveWindow() {
    QWidget* window = QApplication::activeWindow();
    if (!window) return;
    // The maximised bit survives the flip: a maximised window that goes full screen is maximised
    // again when it comes back.
    window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
}

void QtWindowControl::quit() {
    QCoreApplication::quit();
}

void QtWindowControl::hideApp() {
    // The minimised bit is added rather than set alone, which keeps the maximised and full-screen
    // bits for showAllApps to return to.
    for (QWidget* window : windows())
        if (window->isVisible())
            window->setWindowState(window->windowState() | Qt::WindowMinimized);
}

// Minimised windows come back as they were before, maximised or not.
void QtWindowControl::showAllApps() {
    // Qt still counts a minimised window as visible, so the first test leaves out only windows
    // that are hidden.
    for (QWidget* window : windows())
        if (window->isVisible() && window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

void QtWindowControl::bringAllToFront() {
    for (QWidget* window : windows())
        if (window->isVisible()) window->raise();
}

void QtWindowControl::cycleWindows() {
    const auto all = windows();
    std::vector<CycleCandidate> candidates;
    candidates.reserve(all.size());
    for (const QWidget* window : all)
        candidates.push_back({window->isVisible(), canBecomeActive(window),
                              window->windowTitle().toStdString(), window->isActiveWindow()});
    const auto next = nextWindowToCycle(candidates);
    if (!next) return;
    // The candidates were filled in the order of the window list, so the index chosen among them
    // fits that list too.
    QWidget* window = all[*next];
    window->raise();
    window->activateWindow();
}

} // namespace kr
