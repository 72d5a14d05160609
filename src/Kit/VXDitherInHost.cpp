#include "Kit/VXDitherInHost.h"

#include "Kit/ReduceMotion.h"
#include "Kit/VXDitherIn.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

namespace kr {

VXDitherInHost::VXDitherInHost(QWidget* content, double delay, FrameClock& clock, QWidget* parent)
    : QWidget(parent), content_(content), delay_(delay), clock_(clock) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    // Hidden cells must not make the layout forget the content's size.
    QSizePolicy policy = content_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    content_->setSizePolicy(policy);
    content_->installEventFilter(this);
    reveal(age_);
}

void VXDitherInHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (arrived_) return;
    if (reduceMotion()) {
        arrive();
        return;
    }
    start_ = clock_.current().seconds;
    reveal(-delay_);
    if (!ticks_) ticks_ = clock_.subscribe([this](const FrameTick& frame) { tick(frame); });
}

void VXDitherInHost::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticks_.reset();
}

bool VXDitherInHost::eventFilter(QObject* watched, QEvent* event) {
    // The cells cover the content as it is now.
    if (watched == content_ && event->type() == QEvent::Resize && !arrived_) reveal(age_);
    return false;
}

void VXDitherInHost::tick(const FrameTick& frame) {
    const double elapsed = frame.seconds - *start_;
    if (elapsed >= delay_ + kArrival) {
        arrive();
        return;
    }
    reveal(elapsed - delay_);
}

void VXDitherInHost::reveal(double age) {
    age_ = age;
    const auto region = VXDitherIn::maskRegion(age, content_->rect(), std::nullopt, kCell);
    if (region && region->isEmpty()) {
        // An empty mask would show everything: hide instead.
        content_->hide();
        return;
    }
    const QRegion before = !content_->isVisible()       ? QRegion()
                           : content_->mask().isEmpty() ? QRegion(content_->rect())
                                                        : content_->mask();
    if (region)
        content_->setMask(*region);
    else
        content_->clearMask();
    content_->show();
    // Qt marks what a larger mask or a show uncovers on the content alone,
    // where its opaque children then hide the change: their uncovered cells
    // would keep the old pixels until something else repaints them. Mark them
    // on every widget inside too.
    const QRegion uncovered = (region ? *region : QRegion(content_->rect())) - before;
    for (QWidget* widget : content_->findChildren<QWidget*>())
        if (widget->isVisible())
            widget->update(uncovered.translated(-widget->mapTo(content_, QPoint())));
}

void VXDitherInHost::arrive() {
    arrived_ = true;
    ticks_.reset();
    reveal(kWhole); // whole
}

} // namespace kr
