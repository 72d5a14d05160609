/*
 * Draws a flat text button, asking its style for colours at each paint according to whether it is
 * held down. A click runs the action given at construction.
 */
#include "Kit/VXToolButton.h"

#include "Theme/VX.h"

#include <QFontDatabase>
#include <QPainter>

namespace kr {

namespace {
constexpr int kHeight = 40;
}

VXToolButton::VXToolButton(const QString& label, bool active, const QColor& tint, bool negative,
                           std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), style_{active, tint, negative} {
    setText(label);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setBold(true);
    VX::setFontSize(font, 15);
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    // The connection's lambda owns the action. The test is needed because calling an empty
    // std::function throws.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void VXToolButton::setActive(bool active) {
    if (style_.active == active) return;
    style_.active = active;
    update();
}

// The hint is the bare text width without padding; the Expanding policy lets a layout stretch the
// button beyond it.
QSize VXToolButton::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()), kHeight};
}

void VXToolButton::paintEvent(QPaintEvent*) {
    const auto colors = style_.colors(isDown());
    QPainter painter(this);
    painter.fillRect(rect(), colors.background);
    painter.setPen(colors.foreground);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace kr
