#pragma once

#include "Audio/Dsp.h"
#include "Audio/FXSlotProcessor.h"
#include "Audio/RuntimeFXChainState.h"

namespace kr {

// A runtime effect chain's real-time side: one processor per slot, the three
// slots run in series on one stereo frame at a time. Created with the engine's
// sample rate and kept for the engine's life; only the render thread calls it.
class RuntimeFXRackDSP {
public:
    explicit RuntimeFXRackDSP(double sampleRate);

    // An off slot passes the frame and leaves its processor alone; a slot whose
    // effect differs from its processor's resets the processor first, and one
    // whose output is not finite resets it and passes silence on.
    StereoFrame process(float left, float right, const RuntimeFXChainState& chain);

    // The same in two steps: the chain's effects and usable parameters once
    // (per buffer), then any number of frames through them, one at a time or
    // a block in place, each slot over the whole block before the next.
    void prepare(const RuntimeFXChainState& chain);
    StereoFrame process(float left, float right);
    void process(float* left, float* right, uint32_t frames);

    FXSlotProcessor proc0;
    FXSlotProcessor proc1;
    FXSlotProcessor proc2;

    // A slot's effect and its parameters, clamped and with presets for NaN.
    struct PreparedSlot {
        FXSlotEffect effect = FXSlotEffect::off;
        FXSlotParams params;
    };

private:
    PreparedSlot prepared_[3];
};

} // namespace kr
