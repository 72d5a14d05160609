/*
 * Binds both objects by reference, so they must outlive the panel.
 */
#include "Views/InputRoutingPanel.h"

namespace kr {

InputRoutingPanel::InputRoutingPanel(InputRoutingStore& store, ViewTuningState& viewTuning,
                                     QWidget* parent)
    : QWidget(parent), store_(store), viewTuning_(viewTuning) {
}

} // namespace kr
