/*
 * Paints a tab as a title above a bar, using the accent colour strongly when selected and faintly
 * while hovered. The click action goes straight to the base class; setActive changes the look
 * without running that action. The selected flag decides font weight, fill and text colour, and a
 * change of it asks for a repaint.
 */
#include "Views/Mapper/TabButton.h"

#include "Views/Controls/MapperStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace kr {

namespace {
constexpr int kTabPadY = 14;
constexpr int kBarHeight = 3;

QFont tabTitleFont(bool isActive) {
    return mapperFont(13, isActive ? VXWeight::semibold : VXWeight::medium);
}
} // namespace

TabButton::TabButton(const QString& title, const QColor& accent, bool isActive,
                     std::function<void()> action, QWidget* parent)
    : MapperButton(std::move(action), parent), title_(title), accent_(accent), isActive_(isActive) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TabButton::setActive(bool isActive) {
    if (isActive == isActive_) return;
    isActive_ = isActive;
    update();
}

QSize TabButton::sizeHint() const {
    const QFontMetrics metrics(tabTitleFont(isActive_));
    // A title 50 wide and 16 high asks for 78 by 47: 14 on either side, 14 above and below, and 3
    // for the bar.
    return {metrics.horizontalAdvance(title_) + 2 * kTabPadY,
            metrics.height() + 2 * kTabPadY + kBarHeight};
}

void TabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isActive_)
        painter.fillRect(rect(), VX::withOpacity(accent_, 0.18));
    else if (hovering())
        painter.fillRect(rect(), VX::withOpacity(accent_, 0.08));
    const QRect bar(0, height() - kBarHeight, width(), kBarHeight);
    if (isActive_) painter.fillRect(bar, accent_);
    painter.setFont(tabTitleFont(isActive_));
    painter.setPen(isActive_    ? accent_
                   : hovering() ? VX::withOpacity(accent_, 0.85)
                                : VX::withOpacity(ToolkitStyle::primary, 0.55));
    // The bar's space is left out on an unselected tab too, so the title keeps its place when the
    // bar appears.
    painter.drawText(QRect(0, 0, width(), bar.top()), Qt::AlignCenter, title_);
}

} // namespace kr
