/*
 * Paints one selectable category row with its count. Clicks and hover come from MapperButton; the
 * row does not select itself when clicked, as isSelected_ changes only through setSelected(). The
 * title and count are fixed at construction.
 */
#include "Views/Mapper/SidebarRow.h"

#include "Views/Controls/MapperStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace kr {

namespace {
constexpr int kRowPadX = 14;
constexpr int kRowPadY = 7;
constexpr int kBarWidth = 3;

QFont rowTitleFont(bool isSelected) {
    return mapperFont(12, isSelected ? VXWeight::semibold : VXWeight::regular);
}

QFont countFont() {
    return mapperFont(10, VXWeight::regular, FontDesign::monospaced);
}
} // namespace

SidebarRow::SidebarRow(const QString& title, int64_t count, bool isSelected, const QColor& accent,
                       std::function<void()> action, QWidget* parent)
    : MapperButton(std::move(action), parent), title_(title), count_(count),
      isSelected_(isSelected), accent_(accent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarRow::setSelected(bool isSelected) {
    // Setting the same state again costs no repaint.
    if (isSelected == isSelected_) return;
    isSelected_ = isSelected;
    update();
}

void SidebarRow::setAccent(const QColor& accent) {
    accent_ = accent;
    update();
}

QSize SidebarRow::sizeHint() const {
    const QFontMetrics title(rowTitleFont(isSelected_));
    const QFontMetrics count(countFont());
    // The 8 is the least gap between title and count: a title of 60 and a count of 12 need 28 + 60
    // + 8 + 12 = 108.
    return {2 * kRowPadX + title.horizontalAdvance(title_) + 8 +
                count.horizontalAdvance(QString::number(count_)),
            std::max(title.height(), count.height()) + 2 * kRowPadY};
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The hover tint is for unselected rows only.
    if (isSelected_)
        painter.fillRect(rect(), VX::withOpacity(accent_, 0.16));
    else if (hovering())
        painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.04f));
    // The bar takes 3 of the 14 pixels of left padding, so it stays clear of the title.
    if (isSelected_) painter.fillRect(QRect(0, 0, kBarWidth, height()), accent_);
    const QRect content = rect().adjusted(kRowPadX, kRowPadY, -kRowPadX, -kRowPadY);
    painter.setFont(countFont());
    painter.setPen(ToolkitStyle::tertiary);
    // Count and title share one rectangle and are kept apart only by their alignment, right and
    // left.
    painter.drawText(content, Qt::AlignRight | Qt::AlignVCenter, QString::number(count_));
    painter.setFont(rowTitleFont(isSelected_));
    // Selection decides first, so hovering over a selected row changes neither its text colour nor
    // its fill.
    painter.setPen(isSelected_  ? accent_
                   : hovering() ? VX::withOpacity(ToolkitStyle::primary, 0.95)
                                : VX::withOpacity(ToolkitStyle::primary, 0.75));
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, title_);
}

} // namespace kr
