/*
 * Builds slot keys from a fixed prefix and the decimal slot number, so output effect slot 3
 * becomes "outFx3".
 */
#include "Audio/AUSlotKey.h"

namespace kr {

std::string instrumentSlotKey(int64_t slot) {
    return "inst" + std::to_string(slot);
}

std::string inputEffectSlotKey(int64_t slot) {
    return "inFx" + std::to_string(slot);
}

std::string outputEffectSlotKey(int64_t slot) {
    return "outFx" + std::to_string(slot);
}

// Any placement other than inputRouting gets the output key.
std::string effectSlotKey(RuntimeFXPlacement placement, int64_t slot) {
    return placement == RuntimeFXPlacement::inputRouting ? inputEffectSlotKey(slot)
                                                         : outputEffectSlotKey(slot);
}

} // namespace kr
