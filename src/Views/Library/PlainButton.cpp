/*
 * A button that draws just its label and calls the given action, if there is one, on a click. It
 * looks the same whether pressed or not.
 */
#include "Views/Library/PlainButton.h"

#include "KorvalinDesktopKit/VandrelCursorMarks.h"

#include <QPainter>
#include <utility>

namespace kr {

PlainButton::PlainButton(const QString& label, const QFont& font, const QColor& color,
                         std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setText(label);
    setFont(font);
    vandrelCursorContext(this, VandrelCursorContext::interactive);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

// Leaves 2 pixels free on either side of the label and none above or below.
QSize PlainButton::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text()) + 4, metrics.height()};
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace kr
