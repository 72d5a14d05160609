#include "KorvalinDesktopKit/VandrelCursorMarks.h"

#include <QObject>
#include <utility>

namespace kr {
namespace {

// The mark, kept as a child object so that it goes with its widget.
class Mark final : public QObject {
public:
    Mark(QWidget* widget, VandrelCursorContext context, VandrelCursorTint tint)
        : QObject(widget), context(context), tint(std::move(tint)) {}

    VandrelCursorContext context;
    VandrelCursorTint tint;
};

Mark* markOf(const QWidget* widget) {
    if (!widget) return nullptr;
    for (QObject* child : widget->children())
        if (auto* mark = dynamic_cast<Mark*>(child)) return mark;
    return nullptr;
}

void mark(QWidget* widget, VandrelCursorContext context, VandrelCursorTint tint) {
    if (!widget) return;
    delete markOf(widget);
    new Mark(widget, context, std::move(tint));
}

} // namespace

void vandrelCursorContext(QWidget* widget, VandrelCursorContext context) {
    mark(widget, context, {});
}

void vandrelCursorSurface(QWidget* widget, VandrelCursorTint tintAt) {
    mark(widget, VandrelCursorContext::surface, std::move(tintAt));
}

std::optional<VandrelCursorContext> vandrelCursorContextOf(const QWidget* widget) {
    const Mark* found = markOf(widget);
    return found ? std::optional(found->context) : std::nullopt;
}

VandrelCursorTint vandrelCursorTintOf(const QWidget* widget) {
    const Mark* found = markOf(widget);
    return found ? found->tint : VandrelCursorTint{};
}

} // namespace kr
