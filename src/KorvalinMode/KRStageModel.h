#pragma once

#include "KorvalinMode/KRView.h"

namespace kr {

class LooperState;

// The stage's animation state and frame painter.
class KRStageModel {
public:
    // The frames the tape area shows: the loop while it is on and not empty,
    // else the recorded material, else the whole tape. No free zoom or scroll.
    static KRView viewRange(const LooperState& state);
};

} // namespace kr
