#pragma once

#include <QColor>

class QWidget;

namespace kr {

// The dark background of the legacy look, also the sampler window's in both looks.
inline const QColor kLegacyBackground = QColor::fromRgbF(0.06f, 0.06f, 0.08f);

// Fills the widget's background with the colour.
void fillBackground(QWidget& widget, const QColor& color);

} // namespace kr
