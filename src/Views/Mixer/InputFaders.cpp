/*
 * Maps the looper's pan and gain onto faders that run from 0 to 1. Edits go out through the
 * callbacks in the looper's own units, and the shown positions follow the observed state.
 */
#include "Views/Mixer/InputFaders.h"

#include "State/LooperState.h"
#include "Views/Controls/PixelHFader.h"

#include <QHBoxLayout>

namespace kr {
namespace {

// Pan -1 to 1 becomes 0 to 1, so -0.5 shows at 0.25 and the centre at 0.5; the fader's callback
// reverses this.
double shownPan(float pan) {
    return (pan + 1) * 0.5;
}

// A gain of 1 sits in the middle, at 0.5, and a gain of 2 at the end.
double shownVol(float vol) {
    return vol * 0.5;
}

} // namespace

InputFaders::InputFaders(LooperState& state, ViewTuningState& viewTuning,
                         std::function<void(float)> onVolChange,
                         std::function<void(float)> onPanChange, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    pan_ = new PixelHFader(
        "P", viewTuning, shownPan(state.inputPan.get()), 0.5, QColor::fromRgbF(0.9f, 0.6f, 0.2f),
        [onPanChange](double v) { onPanChange(static_cast<float>(v) * 2.0f - 1.0f); },
        [onPanChange] { onPanChange(0.0f); }, this);
    vol_ = new PixelHFader(
        "V", viewTuning, shownVol(state.inputVol.get()), 0.5, QColor::fromRgbF(0.3f, 0.55f, 0.9f),
        [onVolChange](double v) { onVolChange(static_cast<float>(v) * 2.0f); },
        [onVolChange] { onVolChange(1.0f); }, this);
    row->addWidget(pan_, 1, Qt::AlignVCenter);
    row->addWidget(vol_, 1, Qt::AlignVCenter);
    watches_.push_back(
        state.inputPan.subscribe([this](float pan) { pan_->setValue(shownPan(pan)); }));
    watches_.push_back(
        state.inputVol.subscribe([this](float vol) { vol_->setValue(shownVol(vol)); }));
}

} // namespace kr
