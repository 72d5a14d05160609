#pragma once

#include "Audio/RuntimeFXPlacement.h"

#include <cstdint>
#include <string>

namespace kr {

// The keys naming the plug-in slots: "inst0" and "inst1" for the instrument
// rack, "inFx0" to "inFx7" and "outFx0" to "outFx7" for the effect chains.
std::string instrumentSlotKey(int64_t slot);
std::string inputEffectSlotKey(int64_t slot);
std::string outputEffectSlotKey(int64_t slot);
// "inFx" or "outFx" by the chain's placement.
std::string effectSlotKey(RuntimeFXPlacement placement, int64_t slot);

} // namespace kr
