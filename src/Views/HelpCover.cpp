/*
 * Lays the help guide over a view and takes the mouse: the press is accepted so its release comes
 * back here, and the release clears showHelp in the shared state.
 */
#include "Views/HelpCover.h"

#include "State/LooperState.h"
#include "Views/HelpOverlayView.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace kr {

HelpCover::HelpCover(LooperState& state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->addWidget(new HelpOverlayView);
}

void HelpCover::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void HelpCover::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (state_.showHelp) state_.showHelp = false;
}

} // namespace kr
