/*
 * Draws an accent-filled push button in place of the platform's look. Clicks, keyboard and
 * default-button handling stay with QPushButton; only size, painting and hover are replaced.
 */
#include "Views/Mapper/SaveButton.h"

#include "Views/Controls/MapperStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace kr {

namespace {
constexpr int kSavePadX = 16;
constexpr int kSavePadY = 7;

QFont saveTitleFont() {
    return mapperFont(12, VXWeight::semibold);
}
} // namespace

SaveButton::SaveButton(const QColor& accent, const QString& title, std::function<void()> action,
                       QWidget* parent)
    : QPushButton(title, parent), accent_(accent) {
    setDefault(true);
    setFlat(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The action is called unchecked, so it must not be empty.
    connect(this, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
}

QSize SaveButton::sizeHint() const {
    const QFontMetrics metrics(saveTitleFont());
    // A title 80 wide and 15 high gives 80 + 32 = 112 by 15 + 14 = 29.
    return {metrics.horizontalAdvance(text()) + 2 * kSavePadX, metrics.height() + 2 * kSavePadY};
}

// The base paintEvent is not called, so no native button face is drawn beneath the shape.
void SaveButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMapperShape(painter, QRectF(rect()), 6, VX::withOpacity(accent_, hovering_ ? 1 : 0.82),
                     Qt::transparent);
    painter.setFont(saveTitleFont());
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void SaveButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    hovering_ = true;
    update();
}

void SaveButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    hovering_ = false;
    update();
}

} // namespace kr
