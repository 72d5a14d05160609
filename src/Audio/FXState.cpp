/*
 * Picks one of the two effect chains held by value; every placement other than inputRouting gets
 * outputFX.
 */
#include "Audio/FXState.h"

namespace kr {

RuntimeFXChainState& FXState::chain(RuntimeFXPlacement placement) {
    return placement == RuntimeFXPlacement::inputRouting ? inputFX : outputFX;
}

const RuntimeFXChainState& FXState::chain(RuntimeFXPlacement placement) const {
    return placement == RuntimeFXPlacement::inputRouting ? inputFX : outputFX;
}

} // namespace kr
