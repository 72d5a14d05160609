#pragma once

#include <QSize>

class QWidget;

namespace kr {

// Gives a window's content its minimum size: the one asked for, grown where
// the content's layout needs more room for the texts of the look's fonts.
void setWindowMinimum(QWidget& content, QSize minimum);

} // namespace kr
