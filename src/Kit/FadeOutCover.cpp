/*
 * Sizes itself to the parent, stacks itself on top and lets the easing lower the opacity used by
 * each repaint.
 */
#include "Kit/FadeOutCover.h"

#include <QEvent>
#include <QPainter>
#include <utility>

namespace kr {

FadeOutCover::FadeOutCover(QPixmap before, double duration, QWidget* parent, FrameClock& clock)
    : QWidget(parent), before_(std::move(before)), fade_(clock) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(parent->rect());
    // No layout manages the cover, so it watches the parent's resizes to keep covering it.
    parent->installEventFilter(this);
    raise();
    show();
    fade_.run(duration, [this](double done) {
        opacity_ = 1 - done;
        update();
        // Deferred, because this runs inside a call made by fade_, a member of the widget.
        if (done == 1) deleteLater();
    });
}

void FadeOutCover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.drawPixmap(QPointF(0, 0), before_);
}

bool FadeOutCover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
}

} // namespace kr
