#pragma once

class QAction;
class QKeyEvent;
class QWidget;

namespace kr {

// The enabled item of `window`'s menu bar (and its submenus) whose shortcut
// is the pressed key, or null: also when the window has no menu bar.
QAction* enabledMenuItemFor(QWidget* window, const QKeyEvent& event);

} // namespace kr
