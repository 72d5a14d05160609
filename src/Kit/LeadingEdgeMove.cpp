/*
 * Animates only the holder's own width; each resize then places the content again, which keeps its
 * full width throughout.
 */
#include "Kit/LeadingEdgeMove.h"

#include <cmath>

namespace kr {

LeadingEdgeMove::LeadingEdgeMove(QWidget* content, int width, FrameClock& clock, QWidget* parent)
    : QWidget(parent), content_(content), width_(width), move_(clock) {
    content_->setParent(this);
    setFixedWidth(width_);
    place();
}

void LeadingEdgeMove::enter(double duration) {
    move_.run(duration,
              [this](double done) { setFixedWidth(static_cast<int>(std::lround(done * width_))); });
}

void LeadingEdgeMove::leave(double duration) {
    move_.run(duration, [this](double done) {
        setFixedWidth(static_cast<int>(std::lround((1 - done) * width_)));
        // Deferred, since this step is called from move_, which the deletion destroys.
        if (done == 1) deleteLater();
    });
}

QSize LeadingEdgeMove::sizeHint() const {
    // Reports the current width, not the full one, so the hint follows the move.
    return {width(), content_->sizeHint().height()};
}

QSize LeadingEdgeMove::minimumSizeHint() const {
    return {0, content_->minimumSizeHint().height()};
}

void LeadingEdgeMove::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void LeadingEdgeMove::place() {
    // With a width_ of 200 and a holder 50 wide, the content starts at -150 and shows its last 50
    // columns.
    content_->setGeometry(width() - width_, 0, width_, height());
}

} // namespace kr
