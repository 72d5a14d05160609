/*
 * Paints and measures a small tinted button with a hand-drawn plus before its title. Hover and
 * press flags come from MapperButton, which repaints on each change, so the colours are worked out
 * afresh in every paint. sizeHint() and paintEvent() share the same constants and fonts and must
 * change together.
 */
#include "Views/Mapper/ListenButton.h"

#include "Views/Controls/MapperStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace kr {

namespace {
constexpr int kPadX = 9;
constexpr int kPadY = 5;
constexpr int kSpacing = 4;
const QString kTitle = QStringLiteral("Listen");

QFont plusFont() {
    return mapperFont(9, VXWeight::heavy);
}

QFont titleFont() {
    return mapperFont(11, VXWeight::semibold);
}

// The plus mark is as wide and high as the cap height of its style.
int plusSize() {
    return QFontMetrics(plusFont()).capHeight();
}
} // namespace

ListenButton::ListenButton(const QColor& accent, std::function<void()> action, QWidget* parent)
    : MapperButton(std::move(action), parent), accent_(accent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor ListenButton::background() const {
    // Pressing wins over hovering, so a held button keeps the strongest fill even with the pointer
    // over it.
    return VX::withOpacity(accent_, pressing() ? 0.55 : hovering() ? 0.3 : 0.12);
}

QSize ListenButton::sizeHint() const {
    const QFontMetrics title(titleFont());
    // With a plus of 7 and a title 34 wide, the width is 18 + 7 + 4 + 34 = 63; painting starts the
    // title at 9 + 7 + 4 = 20, which leaves 9 at the right.
    return {2 * kPadX + plusSize() + kSpacing + title.horizontalAdvance(kTitle),
            2 * kPadY + std::max(plusSize(), title.height())};
}

void ListenButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMapperShape(painter, QRectF(rect()), 5, background(),
                     VX::withOpacity(accent_, hovering() ? 0.8 : 0.45));
    const QColor ink = pressing() ? QColor(Qt::white) : accent_;
    const int size = plusSize();
    const QRectF plus(kPadX, (height() - size) / 2.0, size, size);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is a quarter of the plus size but at least 1.5: size 8 gives 2, size 5 gives 1.5
    // rather than 1.25.
    painter.setPen(QPen(ink, std::max(1.5, size / 4.0), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(plus.left(), plus.center().y()),
                     QPointF(plus.right(), plus.center().y()));
    painter.drawLine(QPointF(plus.center().x(), plus.top()),
                     QPointF(plus.center().x(), plus.bottom()));
    painter.setFont(titleFont());
    painter.drawText(QRectF(plus.right() + kSpacing, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, kTitle);
}

} // namespace kr
