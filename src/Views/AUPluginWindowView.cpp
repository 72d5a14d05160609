/*
 * Keeps its slot key and a plug-in host pointer, and draws nothing of its own.
 */
#include "Views/AUPluginWindowView.h"

#include <utility>

namespace kr {

AUPluginWindowView::AUPluginWindowView(std::string slotKey, AUPluginHost* pluginHost,
                                       QWidget* parent)
    : QWidget(parent), slotKey_(std::move(slotKey)), pluginHost_(pluginHost) {
}

} // namespace kr
