#include "Audio/KorvalinRoutingBus.h"

namespace kr {

KorvalinRoutingBus& KorvalinRoutingBus::shared() {
    // Never destroyed: render threads may still use it while the process exits.
    static KorvalinRoutingBus* const instance = new KorvalinRoutingBus;
    return *instance;
}

void KorvalinRoutingBus::clearAll() {
    korvalinToKerfin.clear();
    kerfinToKorvalinInput.clear();
}

} // namespace kr
