/*
 * Keeps cursor marks on the widgets themselves, the context as a dynamic property and the tint
 * function in a child object, so no separate registry has to be kept in step.
 */
#include "KorvalinDesktopKit/VandrelCursor.h"

#include <QObject>
#include <QVariant>
#include <QWidget>

namespace kr {

namespace {

constexpr const char* kContextProperty = "vandrelCursorContext";

// Holds a surface's tint function as a child of the widget, so it goes with it.
class SurfaceMark final : public QObject {
public:
    SurfaceMark(VandrelCursorTint tintAt, QObject* parent)
        : QObject(parent), tintAt(std::move(tintAt)) {}
    VandrelCursorTint tintAt;
};

SurfaceMark* surfaceOf(const QWidget& widget) {
    return widget.findChild<SurfaceMark*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

void vandrelCursorContext(QWidget& widget, VandrelCursorContext context) {
    // Stored as a plain int, which vandrelCursorContextOf() casts back.
    widget.setProperty(kContextProperty, static_cast<int>(context));
}

std::optional<VandrelCursorContext> vandrelCursorContextOf(const QWidget& widget) {
    const QVariant value = widget.property(kContextProperty);
    // An unset property would read as 0 through toInt(), and 0 is also the value of interactive
    // here, so validity has to be tested first.
    if (!value.isValid()) return std::nullopt;
    return static_cast<VandrelCursorContext>(value.toInt());
}

void vandrelCursorSurface(QWidget& widget, VandrelCursorTint tintAt) {
    if (SurfaceMark* mark = surfaceOf(widget)) {
        mark->tintAt = std::move(tintAt);
        return;
    }
    new SurfaceMark(std::move(tintAt), &widget);
}

std::optional<QColor> vandrelCursorTintAt(const QWidget& widget, QPointF point) {
    const SurfaceMark* mark = surfaceOf(widget);
    // Calling an empty std::function throws, so a surface marked with one counts as having no
    // tint.
    if (!mark || !mark->tintAt) return std::nullopt;
    return mark->tintAt(point);
}

} // namespace kr
