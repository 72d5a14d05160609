#pragma once

#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Audio/HalcyxBusReader.h"
#include "Audio/StereoRingBus.h"
#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "support/BusWriter.h"

#include <cstdint>

namespace kr::test {

// A render of type Render with everything the engine lends it, on a bus of
// its own, for tests that build a render alone. No tapes yet; the render has
// no output unit until the test says so.
template <class Render> struct RenderParts {
    RenderParts(int64_t tapeLength, int64_t maxFrames)
        : transport(tapeLength, 48000), rack(maxFrames), inputChain(maxFrames),
          outputChain(maxFrames), render({transport, slots, busReader, rack, inputChain,
                                          outputChain, samplerReturn, samplerSend},
                                         maxFrames) {}

    SharedMemoryName busName;
    HalcyxBusReader busReader{busName.c_str()};
    TransportState transport;
    TapeSlots slots;
    AUInstrumentRack rack;
    AUEffectChain inputChain;
    AUEffectChain outputChain;
    StereoRingBus samplerReturn;
    StereoRingBus samplerSend;
    Render render;
};

} // namespace kr::test
