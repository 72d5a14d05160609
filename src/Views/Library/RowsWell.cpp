/*
 * Answers the size hint with the minimum size set on the widget.
 */
#include "Views/Library/RowsWell.h"

namespace kr {

QSize RowsWell::sizeHint() const {
    return minimumSize();
}

} // namespace kr
