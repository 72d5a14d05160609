/*
 * The toggle keeps no on/off state of its own: it reads the caller's observable, held by
 * reference, which must therefore outlive it. A click writes the negated value there, and the
 * subscription to the same observable requests the repaint, so a change from elsewhere shows in
 * the same way. An accessibility factory, registered with the first toggle, reports that state
 * too.
 */
#include "Kit/VXBlockToggle.h"

#include "Kit/VXBlockSelector.h"
#include "Platform/Qt/TiedSubscription.h"
#include "Theme/VX.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <cmath>

namespace kr {

namespace {

// Reports the toggle as a check box with the value "on" or "off".
class AccessibleBlockToggle final : public QAccessibleWidget {
public:
    explicit AccessibleBlockToggle(VXBlockToggle* toggle)
        : QAccessibleWidget(toggle, QAccessible::CheckBox), toggle_(toggle) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The constructor leaves the button's own checkable flag off, so both flags are set here,
        // the second from the observable.
        state.checkable = true;
        state.checked = toggle_->isOn();
        return state;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return toggle_->isOn() ? "on" : "off";
        if (t == QAccessible::Name) return toggle_->text();
        return QAccessibleWidget::text(t);
    }

private:
    VXBlockToggle* toggle_;
};

// The toggle has no meta-object of its own: Qt asks for its base class.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className != "QAbstractButton") return nullptr;
    // Other buttons can arrive under this class name too; the cast picks out the toggles, and null
    // leaves the rest to Qt's other factories.
    auto* toggle = dynamic_cast<VXBlockToggle*>(object);
    return toggle ? new AccessibleBlockToggle(toggle) : nullptr;
}

} // namespace

VXBlockToggle::VXBlockToggle(const QString& label, Observable<bool>& isOn, const QColor& tint,
                             bool fillsHeight, const QFont& labelFont, QWidget* parent)
    : QAbstractButton(parent), isOn_(isOn), tint_(tint) {
    // A static's initializer runs once, so later toggles do not register the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setText(label);
    setFont(labelFont);
    setSizePolicy(QSizePolicy::Fixed, fillsHeight ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { isOn_ = !isOn_.get(); });
    tieSubscription(*this, isOn_.subscribe([this](const bool&) { update(); }));
}

QSize VXBlockToggle::sizeHint() const {
    double width = kSelectorSize;
    double height = kSelectorSize;
    if (!text().isEmpty()) {
        // A label 50 wide gives 20 + 8 + 50 = 78; without a label the spacing is left out too.
        width += kSpacing + fontMetrics().horizontalAdvance(text());
        height = std::max(height, double(fontMetrics().height()));
    }
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void VXBlockToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Centres the square when the layout stretches the toggle: at height 32 it starts at (32 - 20)
    // / 2 = 6.
    const double top = (height() - kSelectorSize) / 2;
    VXBlockSelector::paint(painter, QRectF(0, top, kSelectorSize, kSelectorSize), isOn_, tint_,
                           kInset);
    if (text().isEmpty()) return;
    painter.setPen(isOn_ ? VX::text : VX::muted);
    const double left = kSelectorSize + kSpacing;
    painter.drawText(QRectF(left, 0, width() - left, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

} // namespace kr
