#pragma once

#include "KorvalinDesktopKit/VandrelCursorContext.h"

#include <QColor>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

namespace kr {

// The colour the pointer takes at a point in the widget's own coordinates.
using VandrelCursorTint = std::function<QColor(QPointF)>;

// Marks the widget's area as a region of the given context for the custom
// pointer. The mark lives as long as the widget; marking again replaces it.
void vandrelCursorContext(QWidget* widget, VandrelCursorContext context);
// Marks the widget as a surface whose pointer takes the colour tintAt gives.
void vandrelCursorSurface(QWidget* widget, VandrelCursorTint tintAt);

// The marks a widget carries, for the pointer: its context (none when
// unmarked) and, for a surface, its tint.
std::optional<VandrelCursorContext> vandrelCursorContextOf(const QWidget* widget);
VandrelCursorTint vandrelCursorTintOf(const QWidget* widget);

} // namespace kr
