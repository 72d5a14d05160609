/*
 * Keeps a reference to the shapes, which must outlive the widget, and the callback.
 */
#include "Views/ShapesView.h"

#include <utility>

namespace kr {

ShapesView::ShapesView(ShapesState& shapes, std::function<void()> onPersist, QWidget* parent)
    : QWidget(parent), shapes_(shapes), onPersist_(std::move(onPersist)) {
}

} // namespace kr
