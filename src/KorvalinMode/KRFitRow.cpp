/*
 * Setting alternatives, refitting and resizing all end in place(), which picks one child by its
 * size hint and hides the others.
 */
#include "KorvalinMode/KRFitRow.h"

namespace kr {

KRFitRow::KRFitRow(Qt::Alignment edge, QWidget* parent) : QWidget(parent), edge_(edge) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void KRFitRow::setAlternatives(std::vector<QWidget*> alternatives) {
    // The old widgets are deleted first, so the new list must not contain any of them.
    for (QWidget* old : alternatives_)
        delete old;
    alternatives_ = std::move(alternatives);
    for (QWidget* alternative : alternatives_)
        alternative->setParent(this);
    updateGeometry();
    // A layout may leave the row's size unchanged, and then no resize event would place the
    // alternatives.
    place();
}

void KRFitRow::refit() {
    updateGeometry();
    place();
}

QSize KRFitRow::sizeHint() const {
    return alternatives_.empty() ? QSize() : alternatives_.front()->sizeHint();
}

// The last alternative's hint lets a layout shrink the row below its preferred width, the first's.
QSize KRFitRow::minimumSizeHint() const {
    return alternatives_.empty() ? QSize(0, 0) : alternatives_.back()->sizeHint();
}

void KRFitRow::resizeEvent(QResizeEvent*) {
    place();
}

void KRFitRow::place() {
    shown_ = -1;
    for (size_t i = 0; i < alternatives_.size(); ++i) {
        QWidget* alternative = alternatives_[i];
        const QSize hint = alternative->sizeHint();
        const bool last = i + 1 == alternatives_.size();
        // Hints 200, 120 and 60 in a width of 130 show index 1; shown_ then keeps 60 hidden.
        if (shown_ < 0 && (hint.width() <= width() || last)) {
            shown_ = static_cast<int>(i);
            // Right-aligned, a last alternative 340 wide in 300 gets x = −40, losing its left end.
            const int x = edge_ & Qt::AlignRight ? width() - hint.width() : 0;
            alternative->setGeometry(x, (height() - hint.height()) / 2, hint.width(),
                                     hint.height());
            alternative->show();
        } else {
            alternative->hide();
        }
    }
}

} // namespace kr
