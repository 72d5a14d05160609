/*
 * Takes the larger width and the larger height independently: 400×300 against a hint of 450×200
 * gives 450×300.
 */
#include "Views/Controls/WindowMinimum.h"

#include <QWidget>

namespace kr {

void setWindowMinimum(QWidget& content, QSize minimum) {
    content.setMinimumSize(minimum.expandedTo(content.minimumSizeHint()));
}

} // namespace kr
