/*
 * Stores the references and pointers it is given and draws nothing of its own.
 */
#include "Views/AUHostView.h"

namespace kr {

AUHostView::AUHostView(LooperState& state, Actions* actions, AUPluginHost* pluginHost,
                       QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions), pluginHost_(pluginHost) {
}

} // namespace kr
