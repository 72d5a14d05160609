/*
 * Joins a drawing function and a click callback into one widget, both fixed at construction.
 * Painting passes the function the current size and the two shared states, while a left-button
 * release passes the callback its position, that size and the modifiers. The two subclasses differ
 * in the drawing function they supply. The states are held by reference and must outlive the
 * canvas.
 */
#include "Views/Kerfin/KerfinCanvas.h"

#include "Views/Kerfin/KerfinCanvasDrawing.h"

#include <QMouseEvent>
#include <QPainter>
#include <utility>

namespace kr {

KerfinCanvas::KerfinCanvas(KerfinState& state, ViewTuningState& tuning, OnTap onTap, Draw draw,
                           QWidget* parent)
    : QWidget(parent), state_(state), tuning_(tuning), onTap_(std::move(onTap)), draw_(draw) {
}

void KerfinCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw_(painter, QSizeF(size()), state_, tuning_);
}

void KerfinCanvas::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from the parent and brings the matching release here.
    event->accept();
}

void KerfinCanvas::mouseReleaseEvent(QMouseEvent* event) {
    // Other buttons would select or, with Shift, delete a region unasked.
    if (onTap_ && event->button() == Qt::LeftButton)
        onTap_(event->position(), QSizeF(size()), event->modifiers());
}

KerfinTimelineCanvas::KerfinTimelineCanvas(KerfinState& state, ViewTuningState& tuning, OnTap onTap,
                                           QWidget* parent)
    : KerfinCanvas(state, tuning, std::move(onTap), drawTimeline, parent) {
}

KerfinMainWaveCanvas::KerfinMainWaveCanvas(KerfinState& state, ViewTuningState& tuning, OnTap onTap,
                                           QWidget* parent)
    : KerfinCanvas(state, tuning, std::move(onTap), drawMain, parent) {
}

} // namespace kr
