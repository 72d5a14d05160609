/*
 * Sets up a widget that just keeps references to three state objects, which must outlive it.
 */
#include "Views/MinimapPanelView.h"

namespace kr {

MinimapPanelView::MinimapPanelView(LooperState& looperState, KerfinState& kerfinState,
                                   ViewTuningState& viewTuning, QWidget* parent)
    : QWidget(parent), looperState_(looperState), kerfinState_(kerfinState),
      viewTuning_(viewTuning) {
}

} // namespace kr
