/*
 * Holds one panel inside a margin and turns a mouse release into a call to onDismiss_. Both mouse
 * events are accepted, so they do not pass on to the parent widget.
 */
#include "Views/Help/HelpCover.h"

#include "State/LooperState.h"
#include "Views/Help/HelpOverlayView.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace kr {

// The callback keeps a reference to the state, which must outlive the cover.
HelpCover::HelpCover(LooperState& state, QWidget* parent)
    : HelpCover(
          new HelpOverlayView, {}, [&state] { state.showHelp = false; }, parent) {
}

HelpCover::HelpCover(QWidget* panel, Qt::Alignment alignment, std::function<void()> onDismiss,
                     QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    // The layout makes the cover the panel's parent, and so its owner.
    layout->addWidget(panel, 0, alignment);
}

void HelpCover::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void HelpCover::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (onDismiss_) onDismiss_();
}

} // namespace kr
