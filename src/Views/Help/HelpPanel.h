#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kr::HelpPanel {

// The legacy card under both help panels: a rounded dark fill with a grey
// outline.
inline const QColor legacyFill = QColor::fromRgbF(0.08f, 0.08f, 0.10f, 0.95f);

QColor grey(float level);

// The panel of the look chosen now: the legacy card, or a plain rectangle of
// the given fill without outline in the Korvalin look.
void paint(QPainter& painter, const QRectF& rect, const QColor& korvalinFill);

} // namespace kr::HelpPanel
