/*
 * A text button that draws itself and runs a callback when clicked. The click does not change
 * shown_: the owner calls setShown, which stores the flag and asks for a repaint.
 */
#include "Views/Plugins/FXSideButton.h"

#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"

#include <QPainter>

namespace kr {

FXSideButton::FXSideButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    setFont(KorvalinFonts::brand(14));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void FXSideButton::setShown(bool shown) {
    shown_ = shown;
    update();
}

// Leaves 16 pixels left and right and 6 above and below: a title 40 wide and 17 high gives 72 ×
// 29. The fixed size policy makes this the button's size in a layout.
QSize FXSideButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 32, metrics.height() + 12};
}

void FXSideButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (shown_) {
        const double radius = UIPrefKey::currentMode() == UIMode::legacy ? 3 : 0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0.18f, 0.18f, 0.18f));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
    painter.setPen(shown_ ? QColor(Qt::white) : QColor::fromRgbF(0.65f, 0.65f, 0.65f));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace kr
