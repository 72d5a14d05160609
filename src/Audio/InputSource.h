#pragma once

#include <cstdint>

namespace kr {

// A live input that the render gathers once per buffer: an input device's
// capture adds its routed stereo signal into the render's input buffers.
class InputSource {
public:
    // Render thread only: adds `frames` frames into outL and outR; returns
    // whether any input arrived.
    virtual bool mix(int64_t frames, float* outL, float* outR) = 0;

protected:
    ~InputSource() = default;
};

} // namespace kr
