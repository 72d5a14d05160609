/*
 * Turns vertical drags into volume steps and paints the control on a grid of blocks sized by the
 * view tuning. The caret position runs from 0 to 1 and the volume from 0 to 2, so the code halves
 * or doubles between them. During a drag localVol_ overrides the volume from setPlayVol; release
 * clears it and the caret returns to playVol_.
 */
#include "Views/Legacy/VolumeCaret.h"

#include "Platform/Qt/TiedSubscription.h"
#include "State/ViewTuningState.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kr {

VolumeCaret::VolumeCaret(float playVol, ViewTuningState& viewTuning,
                         std::function<void(float)> onVolChange, QWidget* parent)
    : QWidget(parent), playVol_(playVol), viewTuning_(viewTuning),
      onVolChange_(std::move(onVolChange)) {
    const auto repaint = [this](auto) { update(); };
    tieSubscription(*this, viewTuning_.kerfinBlockX.subscribe(repaint));
    tieSubscription(*this, viewTuning_.kerfinBlockY.subscribe(repaint));
}

void VolumeCaret::setPlayVol(float playVol) {
    if (playVol == playVol_) return;
    playVol_ = playVol;
    update();
}

int64_t VolumeCaret::stepCount(double height, int64_t blockY) {
    // A block size below 1 counts as 1, which keeps the division valid.
    const double by = double(std::max<int64_t>(blockY, 1));
    return std::max<int64_t>(int64_t(std::floor(height / by)), 1);
}

double VolumeCaret::position() const {
    return localVol_ ? *localVol_ : double(playVol_) * 0.5;
}

void VolumeCaret::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double W = width(), H = height();
    const double bx = double(std::max<int64_t>(viewTuning_.kerfinBlockX, 1));
    const double by = double(std::max<int64_t>(viewTuning_.kerfinBlockY, 1));
    const auto grey = [](double g, double a = 1) {
        return QColor::fromRgbF(float(g), float(g), float(g), float(a));
    };
    p.fillRect(QRectF(std::floor(W * 0.5 / bx) * bx, 0, bx, H), grey(0.2));
    p.fillRect(QRectF(0, std::floor(H * 0.5 / by) * by, W, by), grey(0.4, 0.45));
    // Rounded down to a block row: height 100, blocks of 4 and position 0.5 give 48.
    const double caretY = std::floor((H - H * position()) / by) * by;
    const QColor color = isDragging_ ? QColor::fromRgbF(0.4f, 0.7f, 1.0f) : grey(0.85);
    for (int d = -2; d <= 2; ++d) {
        // Rows are 1, 2, 3, 2 and 1 blocks wide, aligned right, so the tip points left.
        const double n = std::max(3 - std::abs(d), 1);
        p.fillRect(QRectF(std::max(W - n * bx, 0.0), caretY + d * by, n * bx, by), color);
    }
}

void VolumeCaret::drag(double y) {
    isDragging_ = true;
    const double H = height();
    if (H > 0) {
        const double n = double(stepCount(H, viewTuning_.kerfinBlockY));
        // The pointer can leave the widget while dragging, hence the clamp. With height 100 and 25
        // steps, y = 37 gives 0.63, rounded to 16 / 25 = 0.64, and a volume of 1.28 is sent.
        double v = std::clamp(1 - y / H, 0.0, 1.0);
        // std::round takes halves away from zero.
        v = std::max(std::min(std::round(v * n) / n, 1.0), 0.0);
        localVol_ = v;
        if (onVolChange_) onVolChange_(static_cast<float>(v) * 2);
    }
    update();
}

void VolumeCaret::mousePressEvent(QMouseEvent* event) {
    drag(event->position().y());
}

void VolumeCaret::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) drag(event->position().y());
}

void VolumeCaret::mouseReleaseEvent(QMouseEvent*) {
    isDragging_ = false;
    localVol_.reset();
    update();
}

} // namespace kr
