/*
 * Keeps its own on state, which a click does not change: the click only runs the action, and the
 * owner calls setOn().
 */
#include "Views/Routing/RouteToggle.h"

#include "Kit/VXToolButtonStyle.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Theme/VX.h"

#include <QMouseEvent>
#include <QPainter>

namespace kr {

// on_ starts as the opposite of the wanted state, so that the setOn() below gets past its early
// return and sets the accessible description.
RouteToggle::RouteToggle(const QString& label, bool on, const QColor& color, Action action,
                         QWidget* parent)
    : QAbstractButton(parent), on_(!on), color_(color) {
    setText(label);
    setFont(VX::textFont(12, VXWeight::semibold));
    setFixedSize(24, 26);
    vandrelCursorContext(this, VandrelCursorContext::interactive);
    setOn(on);
    connect(this, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        if (action) action(modifiers_);
    });
}

void RouteToggle::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    setAccessibleDescription(on ? "on" : "off");
    update();
}

void RouteToggle::paintEvent(QPaintEvent*) {
    const auto colors = VXToolButtonStyle::colors(isDown(), on_, false, color_);
    QPainter painter(this);
    painter.fillRect(rect(), colors.background);
    painter.setPen(colors.foreground);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// The modifiers are stored first, because the base class emits clicked from within its release
// handler and the action reads them there.
void RouteToggle::mouseReleaseEvent(QMouseEvent* event) {
    modifiers_ = event->modifiers();
    QAbstractButton::mouseReleaseEvent(event);
}

} // namespace kr
