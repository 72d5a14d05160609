#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace kr {

// The text styles of the input routing panels; each call reads the look.
enum class InputRoutingText { caption, emptyDevices, deviceName, warning, pairLabel, emptyScenes };

QFont inputRoutingFont(InputRoutingText style);

// A plain label of the panels in this font and colour.
QLabel* inputRoutingLabel(const QString& text, const QFont& font, const QColor& color,
                          QWidget* parent);

} // namespace kr
