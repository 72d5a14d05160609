/*
 * Works out the pointer's context from a chain of accessible elements. collect() walks from a
 * widget up through its parents and notes role, state and rectangle; resolve() tests those against
 * a point, which must be in screen coordinates like the rectangles. Text comes first, then the
 * explicit context, then the control roles.
 */
#include "KorvalinDesktopKit/VandrelCursorHit.h"

#include <QWidget>
#include <algorithm>

namespace kr {
namespace {

constexpr int chainLength = 6;

bool isText(const VandrelCursorHit& hit) {
    // Either sign is enough: a read-only field with the EditableText role still counts, though
    // collect() leaves its editable flag off.
    return hit.editable || hit.role == QAccessible::EditableText;
}

bool isInteractive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonDropDown:
    case QAccessible::ComboBox:
    case QAccessible::ButtonMenu:
    case QAccessible::Slider:
    case QAccessible::Link:
    case QAccessible::SpinBox:
        return true;
    default:
        return false;
    }
}

} // namespace

VandrelCursorContext
VandrelCursorHit::resolve(const std::vector<VandrelCursorHit>& hits, QPointF point,
                          std::optional<VandrelCursorContext> explicitContext) {
    const auto under = [&](const VandrelCursorHit& hit) {
        return !hit.frame.isEmpty() && hit.frame.contains(point);
    };
    // The whole chain is searched for text before the explicit context is used, so a marked region
    // around a field does not take the system cursor away from it.
    if (std::any_of(hits.begin(), hits.end(),
                    [&](const auto& hit) { return under(hit) && isText(hit); }))
        return VandrelCursorContext::native;
    if (explicitContext) return *explicitContext;
    // The deepest control under the point decides: a disabled button inside an enabled one gives
    // idle.
    for (const auto& hit : hits)
        if (under(hit) && isInteractive(hit.role))
            return hit.enabled ? VandrelCursorContext::interactive : VandrelCursorContext::idle;
    return VandrelCursorContext::idle;
}

void VandrelCursorHit::collect(QWidget* deepest, std::vector<VandrelCursorHit>& hits) {
    hits.clear();
    for (QWidget* widget = deepest; widget && hits.size() < chainLength;
         widget = widget->parentWidget()) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
        if (!element || !element->isValid()) break;
        const QAccessible::State state = element->state();
        hits.push_back({element->role(), bool(state.editable) && !state.readOnly,
                        QRectF(element->rect()), !state.disabled});
        // A dialog can have a parent widget, so the climb stops at the window, once that has been
        // added itself.
        if (widget->isWindow()) break;
    }
}

} // namespace kr
