/*
 * Searches the menu bar's tree of actions, depth first, for an enabled item bound to the pressed
 * key; the first match wins.
 */
#include "App/MenuShortcut.h"

#include <QAction>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>

namespace kr {

namespace {

QAction* enabledItemFor(const QList<QAction*>& actions, const QKeySequence& keys) {
    for (QAction* action : actions) {
        if (!action->isEnabled() || !action->isVisible()) continue;
        // Reached only past the enabled test, so a disabled or hidden submenu hides its whole
        // content.
        if (QMenu* submenu = action->menu()) {
            if (QAction* found = enabledItemFor(submenu->actions(), keys)) return found;
        } else if (!action->isSeparator() && action->shortcut() == keys) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

QAction* enabledMenuItemFor(QWidget* window, const QKeyEvent& event) {
    auto* main = qobject_cast<QMainWindow*>(window);
    QWidget* bar = main ? main->menuWidget() : nullptr;
    if (!bar) return nullptr;
    // Qt flags keypad keys with an extra modifier; kept, it would stop keypad 5 from matching the
    // shortcut "5".
    const QKeySequence keys(QKeyCombination(event.modifiers() & ~Qt::KeypadModifier,
                                            static_cast<Qt::Key>(event.key())));
    return enabledItemFor(bar->actions(), keys);
}

} // namespace kr
