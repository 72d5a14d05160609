/*
 * A button that paints itself from its pressed and active state and calls the given action on a
 * click. The owner switches the active state with setActive; clicking does not change it.
 */
#include "Views/Library/KitButton.h"

#include "Kit/VXToolButtonStyle.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"

#include <QPainter>
#include <utility>

namespace kr {

KitButton::KitButton(const QString& label, const QFont& font, int inset, const QColor& tint,
                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), inset_(inset), tint_(tint) {
    setText(label);
    setFont(font);
    vandrelCursorContext(this, VandrelCursorContext::interactive);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void KitButton::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    update();
}

// The inset counts on both sides: a label 60 wide and 15 high with inset 8 asks for 76 by 31.
QSize KitButton::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text()) + 2 * inset_, metrics.height() + 2 * inset_};
}

void KitButton::paintEvent(QPaintEvent*) {
    const auto colors = VXToolButtonStyle::colors(isDown(), active_, false, tint_);
    QPainter painter(this);
    painter.fillRect(rect(), colors.background);
    painter.setPen(colors.foreground);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace kr
