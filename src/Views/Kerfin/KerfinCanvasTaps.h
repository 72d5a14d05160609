#pragma once

#include <QPointF>
#include <QSizeF>
#include <QtCore/qnamespace.h>

namespace kr {

class KerfinState;

// A click on a canvas, at the frame under it, by the modifiers held: Shift
// deletes the section boundary there, else Super inserts one, else Ctrl
// auditions, else the section under it is selected. Nothing while nothing is
// loaded or the canvas has no width; x is held to the canvas.
void handleTimelineTap(KerfinState& state, QPointF at, QSizeF size,
                       Qt::KeyboardModifiers modifiers);
void handleMainTap(KerfinState& state, QPointF at, QSizeF size, Qt::KeyboardModifiers modifiers);

} // namespace kr
