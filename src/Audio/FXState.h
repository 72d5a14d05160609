#pragma once

#include "Audio/RuntimeFXChainState.h"
#include "Audio/RuntimeFXPlacement.h"
#include "Audio/WriteVuzuzoveSettings.h"

namespace kr {

// The effect part of the transport, copied whole into every render snapshot.
struct FXState {
    WriteVuzuzoveSettings writeFX;
    RuntimeFXChainState inputFX;
    RuntimeFXChainState outputFX;
    // Automatic output gain in 0...1, lowered by the render while
    // writeFX.autoAttenuate is on.
    float outputGain = 1;

    // inputFX for the live input, outputFX for the output mix.
    RuntimeFXChainState& chain(RuntimeFXPlacement placement);
    const RuntimeFXChainState& chain(RuntimeFXPlacement placement) const;

    bool operator==(const FXState&) const = default;
};

} // namespace kr
