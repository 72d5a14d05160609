/*
 * Creates a plain child widget that paints nothing of its own.
 */
#include "Views/HelpOverlayView.h"

namespace kr {

HelpOverlayView::HelpOverlayView(QWidget* parent) : QWidget(parent) {
}

} // namespace kr
