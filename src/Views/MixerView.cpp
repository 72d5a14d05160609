/*
 * Only stores its arguments: both states are held by reference, so they must outlive the widget.
 */
#include "Views/MixerView.h"

#include <utility>

namespace kr {

MixerView::MixerView(LooperState& state, ViewTuningState& viewTuning, Actions* actions,
                     std::function<void(const std::string&)> onMidiLearn, QWidget* parent)
    : QWidget(parent), state_(state), viewTuning_(viewTuning), actions_(actions),
      onMidiLearn_(std::move(onMidiLearn)) {
}

} // namespace kr
