#include "Views/Kerfin/SidewaysScrollArea.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

namespace kr {

SidewaysScrollArea::SidewaysScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
}

void SidewaysScrollArea::wheelEvent(QWheelEvent* event) {
    // The sideways bar takes either direction of turn as its own.
    QCoreApplication::sendEvent(horizontalScrollBar(), event);
}

} // namespace kr
