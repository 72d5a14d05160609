#pragma once

#include <QColor>
#include <QPointF>
#include <functional>
#include <optional>

class QWidget;

// The custom desktop cursor's markings. Views mark their regions here; the
// cursor that reads the marks comes later, so for now they are only recorded
// on the widgets.
namespace kr {

enum class VandrelCursorContext {
    // Something that reacts to a click: a button, a link, a row.
    interactive,
};

// Marks the widget's region as a cursor region of the given context.
void vandrelCursorContext(QWidget& widget, VandrelCursorContext context);
std::optional<VandrelCursorContext> vandrelCursorContextOf(const QWidget& widget);

// The colour the cursor takes at a point in the widget's coordinates.
using VandrelCursorTint = std::function<QColor(QPointF)>;

// Marks the widget as a surface whose colour under the pointer tints the cursor.
void vandrelCursorSurface(QWidget& widget, VandrelCursorTint tintAt);
// The surface's tint at a point; none for a widget that is not a surface.
std::optional<QColor> vandrelCursorTintAt(const QWidget& widget, QPointF point);

} // namespace kr
