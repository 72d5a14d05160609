#pragma once

#include "Audio/StereoRingBus.h"

namespace kr {

// The process-wide pair of rings between the looper and the sampler.
class KorvalinRoutingBus {
public:
    // Created on first use from any thread; never released.
    static KorvalinRoutingBus& shared();

    KorvalinRoutingBus() = default;
    KorvalinRoutingBus(const KorvalinRoutingBus&) = delete;
    KorvalinRoutingBus& operator=(const KorvalinRoutingBus&) = delete;

    // Empties both rings, one lock at a time.
    void clearAll();

    // The looper's send, read by the sampler.
    StereoRingBus korvalinToKerfin;
    // The sampler's output, read into the looper's input.
    StereoRingBus kerfinToKorvalinInput;
};

} // namespace kr
