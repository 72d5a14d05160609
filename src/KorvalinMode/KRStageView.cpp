/*
 * Stacks the header, the stage canvas and the transport strip, with one spring value deciding both
 * how far the strip is in and where the canvas ends. A change of the stored setting subscribes to
 * the frame clock; each tick steps the spring and lays out again, and reaching rest drops the
 * subscription, so no ticks are taken while the strip stands still. A resize lays out with the
 * spring's current value, even in the middle of a slide.
 */
#include "KorvalinMode/KRStageView.h"

#include "Kit/VXDitherInHost.h"
#include "KorvalinMode/KRHeader.h"
#include "KorvalinMode/KRStageCanvas.h"
#include "KorvalinMode/KRTransportStrip.h"
#include "KorvalinMode/KorvalinAboutView.h"
#include "Platform/Qt/TiedSubscription.h"
#include "State/LooperState.h"
#include "Theme/VX.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kr {

namespace {

// Close enough to rest to stop stepping.
constexpr double kRest = 1e-3;

} // namespace

KRStageView::KRStageView(LooperState& state, Actions* actions, ViewTuningState* viewTuning,
                         bool snapshot, std::function<void()> onNewSession, FrameClock& clock,
                         QWidget* parent)
    : QWidget(parent), snapshot_(snapshot), clock_(clock),
      header_(new KRHeader(
          state, [&state] { state.showHelp = !state.showHelp.get(); }, std::move(onNewSession),
          this)),
      canvas_(new KRStageCanvas(state, actions, viewTuning, snapshot, clock, this)),
      strip_(new KRTransportStrip(state, actions)) {
    // A snapshot is drawn once, with the strip in place from the start.
    if (snapshot_) {
        strip_->setParent(this);
        stripBox_ = strip_;
    } else {
        stripBox_ = new VXDitherInHost(strip_, 0, clock_, this);
    }
    // Starts at rest where the setting puts it, so a new window shows no slide.
    stripSpring_.x = showStrip() ? 1 : 0;
    stripBox_->setVisible(showStrip());
    tieSubscription(*this, storedStrip_.subscribe([this](bool) { stripToggled(); }));
}

QWidget* KRStageView::forContentView(LooperState& state, Actions* actions,
                                     ViewTuningState* viewTuning,
                                     std::function<void()> onNewSession) {
    return new KRStageView(state, actions, viewTuning, false, std::move(onNewSession));
}

bool KRStageView::showStrip() const {
    return snapshot_ || storedStrip_.get();
}

void KRStageView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), VX::bg);
}

void KRStageView::resizeEvent(QResizeEvent*) {
    place();
}

// A toggle during a slide keeps the running subscription and the spring's place and speed, so the
// strip turns round where it is. Hiding is left to stepStrip(), or the slide out would not be
// seen.
void KRStageView::stripToggled() {
    if (showStrip()) stripBox_->show(); // starts its dither-in
    if (!stripFrames_)
        stripFrames_ = clock_.subscribe([this](const FrameTick& frame) { stepStrip(frame); });
}

void KRStageView::stepStrip(const FrameTick& frame) {
    const double target = showStrip() ? 1 : 0;
    stripSpring_.step(target, frame.dt, 2 * std::numbers::pi / kStripResponse, kStripDamping);
    // Both must be small: the spring may cross its target at speed. Rest then sets the exact end
    // value.
    if (std::abs(stripSpring_.x - target) < kRest && std::abs(stripSpring_.v) < kRest) {
        stripSpring_ = {target, 0};
        stripFrames_.reset();
        if (!showStrip()) stripBox_->hide();
    }
    place();
}

// The strip slides up from below the bottom edge while the stage's bottom
// follows it, the padding under the stage going from 8 to 4 points.
void KRStageView::place() {
    const int w = width();
    const int h = height();
    const double p = stripSpring_.x;
    const int stripHeight =
        std::clamp(strip_->sizeHint().height(), strip_->minimumHeight(), strip_->maximumHeight());
    // With a height of 600 and a strip of 30, p = 1 puts the strip at 562 and the stage's bottom
    // at 558; p = 0 gives 600 and 592.
    const double stripTop = h - p * (stripHeight + kInset);
    const double stageBottom = stripTop - (kInset - (kInset - kStripGap) * p);
    header_->setGeometry(0, 0, w, kHeaderHeight);
    canvas_->setGeometry(kInset, kHeaderHeight, std::max(w - 2 * kInset, 0),
                         std::max(static_cast<int>(std::lround(stageBottom)) - kHeaderHeight, 0));
    stripBox_->setGeometry(kInset, static_cast<int>(std::lround(stripTop)),
                           std::max(w - 2 * kInset, 0), stripHeight);
}

} // namespace kr
