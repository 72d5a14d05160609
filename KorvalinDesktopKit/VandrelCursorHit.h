#pragma once

#include "KorvalinDesktopKit/VandrelCursorContext.h"

#include <QAccessible>
#include <QPointF>
#include <QRectF>
#include <optional>
#include <vector>

class QWidget;

namespace kr {

// One accessible element under the pointer, as the overlay's chain holds it.
struct VandrelCursorHit {
    QAccessible::Role role = QAccessible::NoRole;
    bool editable = false; // editable text
    QRectF frame;          // screen coordinates
    bool enabled = true;

    // The context the hits (deepest first) and the marked regions give at the point.
    static VandrelCursorContext resolve(const std::vector<VandrelCursorHit>& hits, QPointF point,
                                        std::optional<VandrelCursorContext> explicitContext);
    // The widget's accessible element and up to five of its ancestors, deepest
    // first, into hits (emptied first, storage kept).
    static void collect(QWidget* deepest, std::vector<VandrelCursorHit>& hits);
};

} // namespace kr
