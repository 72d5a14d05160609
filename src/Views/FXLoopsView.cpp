/*
 * Only stores what it is given; the two references must stay valid for as long as the widget uses
 * them.
 */
#include "Views/FXLoopsView.h"

namespace kr {

FXLoopsView::FXLoopsView(LooperState& state, ViewTuningState& viewTuning, Actions* actions,
                         AUPluginHost* pluginHost, QWidget* parent)
    : QWidget(parent), state_(state), viewTuning_(viewTuning), actions_(actions),
      pluginHost_(pluginHost) {
}

} // namespace kr
