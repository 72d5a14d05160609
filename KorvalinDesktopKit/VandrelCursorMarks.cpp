/*
 * Connects widgets to the region store of their window. A Mark filters its widget's events, writes
 * a region while the pointer hovers and removes it on leaving; the functions at the end create,
 * replace or read that child. The store is looked up when a region is written, so a widget can be
 * marked before the overlay exists.
 */
#include "KorvalinDesktopKit/VandrelCursorMarks.h"

#include "KorvalinDesktopKit/VandrelCursorInstall.h"

#include <QEvent>
#include <QHoverEvent>
#include <QObject>
#include <QUuid>
#include <utility>

namespace kr {
namespace {

// The mark, kept as a child object so that it goes with its widget. While the
// pointer hovers the widget it keeps a region in the window's store.
class Mark final : public QObject {
public:
    Mark(QWidget* widget, VandrelCursorContext context, VandrelCursorTint tint)
        : QObject(widget), context(context), tint(std::move(tint)), widget_(widget),
          id_(QUuid::createUuid()) {
        // Without this attribute Qt sends the widget no hover events.
        widget->setAttribute(Qt::WA_Hover);
        widget->installEventFilter(this);
    }
    // leave() uses the store and the id but not widget_, so it can run while the widget is being
    // destroyed. The shared pointer keeps the store alive even if the overlay went first.
    ~Mark() override { leave(); }

    const VandrelCursorContext context;
    const VandrelCursorTint tint;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::HoverMove:
            hovering_ = true;
            at_ = static_cast<QHoverEvent*>(event)->position();
            write();
            break;
        // Switching the widget on or off changes its context without a pointer move, so the region
        // is written again at the last position.
        case QEvent::EnabledChange:
            if (hovering_) write();
            break;
        case QEvent::HoverLeave:
        case QEvent::Leave:
        case QEvent::Hide:
            leave();
            break;
        default:
            break;
        }
        // Returning false lets the event go on to the widget.
        return false;
    }

private:
    // A control that is switched off is nothing in particular.
    VandrelCursorContext effectiveContext() const {
        if (context == VandrelCursorContext::interactive && !widget_->isEnabled())
            return VandrelCursorContext::idle;
        return context;
    }

    void write() {
        // The lookup searches the window's children, so its result is kept; until an overlay is
        // found each write tries again.
        if (!store_) store_ = vandrelCursorStore(widget_);
        if (!store_) return;
        std::optional<QColor> colour;
        if (tint) colour = tint(at_);
        store_->set(id_, {effectiveContext(), colour});
    }

    void leave() {
        hovering_ = false;
        if (store_) store_->remove(id_);
    }

    QWidget* widget_;
    const QUuid id_;
    std::shared_ptr<VandrelCursorContextStore> store_;
    QPointF at_;
    bool hovering_ = false;
};

Mark* markOf(const QWidget* widget) {
    if (!widget) return nullptr;
    // Mark declares no meta-object of its own, hence the dynamic_cast over the children.
    for (QObject* child : widget->children())
        if (auto* mark = dynamic_cast<Mark*>(child)) return mark;
    return nullptr;
}

void mark(QWidget* widget, VandrelCursorContext context, VandrelCursorTint tint) {
    if (!widget) return;
    // The old mark goes first: its destructor takes its region out of the store, and markOf()
    // would otherwise keep finding it. The new one has a fresh id and writes at the next hover
    // move.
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
