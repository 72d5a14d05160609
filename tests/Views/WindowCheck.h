#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace kr::test {

// One line drawn with text: where, in which pen, as the paint engine got it.
struct DrawnText {
    QString text;
    QColor pen;
    QRect box;     // in the rendered widget's pixels
    QRect painted; // the part of the widget that drew it left unhidden
};

// Every text item the widget and its children draw, recorded instead of painted.
std::vector<DrawnText> drawnTexts(QWidget& widget);

// Contrast ratio of two opaque colours by relative luminance, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

// What a musician would see wrong in the window at its present size, one line a
// fault: a visible child outside its parent or still partly masked (a reveal
// that never ended), two visible siblings overlapping
// (unless one is named in overlays by class or object name), a label or button
// whose text is wider than its box, a text cut at the left or right of what its
// widget shows (unless the user can scroll it into view), a text drawn at less
// than 3 : 1 against the pixels beneath it. The window is painted over its
// palette's window colour.
std::vector<std::string> windowFaults(QWidget& window, const std::set<QString>& overlays = {});

} // namespace kr::test
