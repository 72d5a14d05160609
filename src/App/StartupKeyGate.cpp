/*
 * Filters the application's key events and swallows those that neither a text field, the "Halcyx"
 * window nor an enabled menu item would use, reporting each fresh press through the callback.
 */
#include "App/StartupKeyGate.h"

#include "App/EditableText.h"
#include "App/MenuShortcut.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kr {

namespace {

bool isModifier(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}

} // namespace

StartupKeyGate::StartupKeyGate(std::function<void()> onRefused) : onRefused_(std::move(onRefused)) {
    // The application object must exist by now.
    qApp->installEventFilter(this);
}

bool StartupKeyGate::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // Qt also delivers key events to the window object ahead of the widget; skipping that one
    // keeps the cast below valid.
    if (!watched->isWidgetType()) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (!refuses(static_cast<QWidget&>(*watched), key)) return false;
    // A press arrives as a ShortcutOverride and then a KeyPress; reporting only the latter counts
    // it once.
    if (type == QEvent::KeyPress && !key.isAutoRepeat()) onRefused_();
    // An accepted override keeps the menus' shortcuts from firing.
    event->accept();
    return true;
}

bool StartupKeyGate::refuses(QWidget& receiver, const QKeyEvent& event) {
    // A modifier pressed alone passes, so that key combinations can still form.
    if (isModifier(event.key())) return false;
    QWidget* window = receiver.window();
    if (window->windowTitle() == "Halcyx" || isEditableText(window->focusWidget())) return false;
    return enabledMenuItemFor(window, event) == nullptr;
}

} // namespace kr
