/*
 * Sets up the widget by keeping references to the state and tuning, which must both outlive it,
 * and moving in the four callbacks without calling them.
 */
#include "Views/KerfinView.h"

#include <utility>

namespace kr {

KerfinView::KerfinView(KerfinState& state, ViewTuningState& tuning,
                       std::function<void(int64_t)> onTrigger, std::function<void()> onStopAll,
                       std::function<void()> onMultiply, std::function<void()> onDivide,
                       QWidget* parent)
    : QWidget(parent), state_(state), tuning_(tuning), onTrigger_(std::move(onTrigger)),
      onStopAll_(std::move(onStopAll)), onMultiply_(std::move(onMultiply)),
      onDivide_(std::move(onDivide)) {
}

} // namespace kr
