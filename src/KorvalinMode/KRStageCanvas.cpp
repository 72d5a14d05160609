#include "KorvalinMode/KRStageCanvas.h"

#include "Kit/ReduceMotion.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "KorvalinMode/KRColor.h"
#include "KorvalinMode/KRImageBands.h"
#include "KorvalinMode/KRPalette.h"
#include "Platform/Qt/TiedSubscription.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "State/ViewTuningState.h"
#include "Theme/VX.h"
#include "Views/Controls/AudioDrop.h"
#include "Views/Help/HelpCover.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kr {

KRStageCanvas::KRStageCanvas(LooperState& state, Actions* actions, ViewTuningState* viewTuning,
                             bool snapshot, FrameClock& clock, QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions), viewTuning_(viewTuning),
      snapshot_(snapshot), clock_(clock) {
    setAcceptDrops(!snapshot_);
    // The frame covers every pixel: nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    vandrelCursorSurface(this, [this](QPointF at) {
        return srgb(KRPalette::tracks[static_cast<size_t>(stageLayout().lane(at.y()) % 4)]);
    });
    helpCover_ = new HelpCover(state_, this);
    helpCover_->setVisible(state_.showHelp);
    tieSubscription(*this,
                    state_.showHelp.subscribe([this](bool on) { helpCover_->setVisible(on); }));
}

KRStageLayout KRStageCanvas::stageLayout() const {
    return KRStageLayout({static_cast<double>(width()), static_cast<double>(height())},
                         std::max(state_.trackCount.get(), int64_t{1}));
}

void KRStageCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The scale of the pixels really painted: the widget's own is the screen's
    // also when it is rendered into an image of another scale.
    const double displayScale = painter.paintEngine()->paintDevice()->devicePixelRatioF();
    if (frameIsStale(displayScale)) drawFrame(displayScale);
    // Only the rectangles asked for, not the box around them: the gem and the
    // meters at both edges would otherwise lay the whole frame.
    for (const QRect& asked : event->region()) {
        const QRect pixels =
            QRectF(QRectF(asked).topLeft() * displayScale, QRectF(asked).size() * displayScale)
                .toAlignedRect()
                .intersected(frame_.rect());
        if (!pixels.isEmpty())
            drawImageInBands(painter, QPointF(pixels.topLeft()) / displayScale, frame_, pixels);
    }
}

QSize KRStageCanvas::framePixels(double displayScale) const {
    return {static_cast<int>(std::ceil(width() * displayScale)),
            static_cast<int>(std::ceil(height() * displayScale))};
}

bool KRStageCanvas::frameIsStale(double displayScale) const {
    return !frames_ || frameOfClock_ != clock_.frames() ||
           frame_.devicePixelRatio() != displayScale || frame_.size() != framePixels(displayScale);
}

void KRStageCanvas::drawFrame(double displayScale) {
    const QSize pixels = framePixels(displayScale);
    if (frame_.size() != pixels || frame_.devicePixelRatio() != displayScale) {
        frame_ = QImage(pixels, QImage::Format_RGB32);
        frame_.setDevicePixelRatio(displayScale);
    }
    stepModel(displayScale);
    // Filled as one colour: a painter's fill of a whole frame goes out to
    // other threads and back.
    frame_.fill(backdrop());
    paintModel(rect());
}

QRegion KRStageCanvas::drawChanges(double displayScale) {
    const QRegion due = stepModel(displayScale);
    if (due.isEmpty()) return due;
    // Row by row: a painter's fill of a large area goes out to other threads.
    const QRgb colour = backdrop().rgb();
    for (const QRect& r : due) {
        const QRect pixels =
            QRectF(QPointF(r.topLeft()) * displayScale, QSizeF(r.size()) * displayScale)
                .toAlignedRect()
                .intersected(frame_.rect());
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            std::fill_n(reinterpret_cast<QRgb*>(frame_.scanLine(y)) + pixels.left(), pixels.width(),
                        colour);
    }
    paintModel(due);
    return due;
}

QRegion KRStageCanvas::stepModel(double displayScale) {
    const double floorDb = viewTuning_ ? viewTuning_->waveformFloorDb.get() : kFloorDbWithoutTuning;
    frameOfClock_ = clock_.frames();
    // A grid of points whose lines fall on whole device pixels: rectangles on
    // it give the background's fill and the painter's clip the same pixels.
    int grid = 1;
    while (grid < kMaxPixelGrid &&
           std::abs(grid * displayScale - std::round(grid * displayScale)) > 1e-6)
        ++grid;
    const auto down = [grid](double v) { return static_cast<int>(std::floor(v / grid)) * grid; };
    const auto up = [grid](double v) { return static_cast<int>(std::ceil(v / grid)) * grid; };
    QRegion due;
    for (const QRect& r : model_.step(stageLayout(), state_, clock_.current().wallSeconds,
                                      displayScale, reduceMotion(), snapshot_, floorDb))
        due += QRect(QPoint(down(r.left()), down(r.top())),
                     QPoint(up(r.right() + 1) - 1, up(r.bottom() + 1) - 1));
    return due;
}

void KRStageCanvas::paintModel(const QRegion& due) {
    // The stage view's background under the screen's tint, filled already:
    // the frame is opaque, as the window shows it.
    QPainter painter(&frame_);
    painter.setClipRegion(due);
    model_.paint(painter, stageLayout(), state_, {due.begin(), due.end()});
    ++framesDrawn_;
}

QColor KRStageCanvas::backdrop() {
    static const QColor colour = [] {
        QImage pixel(1, 1, QImage::Format_RGB32);
        QPainter painter(&pixel);
        painter.fillRect(pixel.rect(), VX::bg);
        painter.fillRect(pixel.rect(), VX::screen);
        painter.end();
        return pixel.pixelColor(0, 0);
    }();
    return colour;
}

void KRStageCanvas::resizeEvent(QResizeEvent*) {
    helpCover_->setGeometry(rect());
}

void KRStageCanvas::showEvent(QShowEvent*) {
    if (!frames_) frames_ = clock_.subscribe([this](const FrameTick&) { nextFrame(); });
}

void KRStageCanvas::nextFrame() {
    const double displayScale = devicePixelRatioF();
    // A frame of another size or scale is drawn whole when painted.
    if (frame_.size() != framePixels(displayScale) || frame_.devicePixelRatio() != displayScale)
        return update();
    if (const QRegion due = drawChanges(displayScale); !due.isEmpty()) update(due);
}

void KRStageCanvas::hideEvent(QHideEvent*) {
    frames_.reset();
}

void KRStageCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    drag_ = KRDrag{.lastX = event->position().x(), .moved = false, .lastSeek = 0};
}

void KRStageCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (drag_) pointerMoved(event->position().x());
}

void KRStageCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !drag_) return;
    if (!drag_->moved) click(event->position(), event->modifiers());
    drag_.reset();
}

void KRStageCanvas::pointerMoved(double x) {
    // Until it is a drag, lastX is still where the press was.
    if (!drag_->moved && std::abs(x - drag_->lastX) <= kDragThreshold) return;
    drag_->moved = true;
    const double now = clock_.current().seconds;
    if (state_.isRecording || now - drag_->lastSeek < kScrubInterval) return;
    scrubTo(x);
    drag_->lastX = x;
    drag_->lastSeek = now;
}

// Relative: the head moves by the pointer's travel over the view, faster for
// quick flicks; it never jumps to the pointer.
void KRStageCanvas::scrubTo(double x) {
    const KRView view = KRStageModel::viewRange(state_);
    const double w = stageLayout().tape.width;
    const double dx = x - drag_->lastX;
    const double r = w >= 1 ? std::abs(dx) / w : std::abs(dx);
    const double gain = r <= kFineTravel ? 1 : 1 + kFlickGain * (r / kFineTravel - 1);
    const double tapeLength = static_cast<double>(state_.tapeLength.get());
    // Bounded by the tape before the conversion, which huge flicks would overflow.
    const double delta =
        std::clamp(std::trunc(dx / std::max(w, 1.0) * static_cast<double>(view.length) * gain),
                   -tapeLength, tapeLength);
    const int64_t target = state_.headPos + static_cast<int64_t>(delta);
    if (actions_)
        actions_->seek(std::clamp(target, int64_t{0}, std::max(state_.tapeLength - 1, int64_t{0})));
}

void KRStageCanvas::click(QPointF at, Qt::KeyboardModifiers modifiers) {
    if (!actions_) return;
    const KRStageLayout layout = stageLayout();
    const int64_t pos =
        layout.samplePos(at.x(), KRStageModel::viewRange(state_), state_.tapeLength);
    // Ctrl is the desktop's command key, Super its control key.
    if (modifiers & Qt::ShiftModifier) {
        actions_->loopSetIn(pos);
    } else if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) {
        actions_->loopSetOut(pos);
    } else if (modifiers & Qt::AltModifier) {
        actions_->loopToggle();
    } else {
        const int64_t lane = layout.lane(at.y());
        if (!state_.isRecording && lane != state_.activeTrack && lane < state_.trackCount)
            actions_->selectTrack(lane);
        actions_->seek(pos);
    }
}

void KRStageCanvas::dragEnterEvent(QDragEnterEvent* event) {
    if (AudioDrop::carriesFiles(*event->mimeData())) event->acceptProposedAction();
}

void KRStageCanvas::dropEvent(QDropEvent* event) {
    if (AudioDrop::handle(*event->mimeData(), event->modifiers(), actions_))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace kr
