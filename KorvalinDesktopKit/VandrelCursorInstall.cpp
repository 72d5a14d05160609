/*
 * Puts one overlay on a widget and lets other widgets of the same window find its region store.
 */
#include "KorvalinDesktopKit/VandrelCursorInstall.h"

#include "KorvalinDesktopKit/VandrelCursorOverlay.h"

namespace kr {
namespace {

// The overlay among the widget's children (the overlay has no meta-object of its own).
VandrelCursorOverlay* overlayIn(const QWidget* widget, Qt::FindChildOptions options) {
    for (QWidget* child : widget->findChildren<QWidget*>(QString(), options))
        if (auto* overlay = dynamic_cast<VandrelCursorOverlay*>(child)) return overlay;
    return nullptr;
}

} // namespace

void vandrelCursor(QWidget* widget, bool enabled, std::function<bool()> reduceMotion) {
    if (!widget) return;
    // Only direct children are searched, so an overlay deeper down, on another widget, is not
    // taken for this widget's own.
    auto* overlay = overlayIn(widget, Qt::FindDirectChildrenOnly);
    if (!overlay) {
        overlay = new VandrelCursorOverlay(widget, std::make_shared<VandrelCursorContextStore>(),
                                           std::move(reduceMotion));
        // A child added to a widget already on screen stays hidden until it is shown.
        overlay->show();
    }
    overlay->enabled = enabled;
}

std::shared_ptr<VandrelCursorContextStore> vandrelCursorStore(const QWidget* widget) {
    if (!widget) return nullptr;
    // The overlay may sit at any depth in the window, so the search starts at the top.
    const auto* overlay = overlayIn(widget->window(), Qt::FindChildrenRecursively);
    return overlay ? overlay->store() : nullptr;
}

} // namespace kr
