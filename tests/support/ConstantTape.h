#pragma once

// Header only: the test programs that include it link the audio layer.

#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"

#include <cstdint>
#include <memory>

namespace kr::test {

// Frames 0 ... frames − 1 of a slot hold one value per side, recorded to
// there; the slot first gets a tape of the transport's length when it has none.
inline void recordConstant(TapeSlots& slots, const TransportState& transport, int64_t slot,
                           int64_t frames, float left, float right) {
    if (!slots.tape(slot))
        slots.install(slot, std::make_shared<TapeBuffer>(transport.sampleRate,
                                                         TapeBuffer::Frames{transport.tapeLength}));
    auto tape = slots.tape(slot);
    for (int64_t f = 0; f < frames; ++f) {
        tape->setSample(2 * f, left);
        tape->setSample(2 * f + 1, right);
    }
    tape->setWriteEnd(frames);
}

// A tape of `frames` frames at 48 kHz whose every sample holds the value.
inline std::shared_ptr<TapeBuffer> constantTape(int64_t frames, float value) {
    auto tape = std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{frames});
    for (int64_t i = 0; i < 2 * frames; ++i)
        tape->setSample(i, value);
    return tape;
}

} // namespace kr::test
