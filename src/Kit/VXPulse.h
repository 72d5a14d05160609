#pragma once

namespace kr {

// A level that jumps to 1 and falls back to 0 over `decay` seconds.
struct VXPulse {
    float t = 0;
    float decay;

    explicit VXPulse(float decay) : decay(decay) {}

    void trigger() { t = 1; }
    // Falls by dt / decay (0.3 s when decay is not above 0), never below 0.
    void step(float dt);
};

} // namespace kr
