/*
 * Binds the three objects by reference, so they must outlive the widget.
 */
#include "Views/InputMapperView.h"

namespace kr {

InputMapperView::InputMapperView(ActionRegistry& registry, BindingStore& store,
                                 InputMonitor& monitor, QWidget* parent)
    : QWidget(parent), registry_(registry), store_(store), monitor_(monitor) {
}

} // namespace kr
