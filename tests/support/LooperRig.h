#pragma once

// Header only: the test programs that include it link the state layer.

#include "State/Actions.h"
#include "support/TempDir.h"

#include <cstdint>
#include <memory>

namespace kr::test {

constexpr double kRigRate = 8000;
constexpr int64_t kRigTapeLength = 8000;

inline int64_t slot(int64_t side, int64_t track) {
    return TapeSlots::slotIndex(side, track);
}

// A tape whose every sample names its frame: frame f holds (f + tag, −f − tag),
// recorded to `recorded`.
inline std::shared_ptr<TapeBuffer> rampTape(float tag = 0, int64_t length = kRigTapeLength,
                                            int64_t recorded = kRigTapeLength,
                                            double rate = kRigRate) {
    auto tape = std::make_shared<TapeBuffer>(rate, TapeBuffer::Frames{length});
    for (int64_t f = 0; f < length; ++f) {
        tape->setSample(2 * f, static_cast<float>(f) + tag);
        tape->setSample(2 * f + 1, -static_cast<float>(f) - tag);
    }
    tape->setWriteEnd(recorded);
    return tape;
}

// The transport, slot table and controller of one engine, without an engine:
// track 1 has a silent side-A tape, as after the engine is built. The
// controller keeps its settings in a configuration folder of its own.
struct LooperRig {
    explicit LooperRig(int64_t tapeLength = kRigTapeLength, double rate = kRigRate)
        : transport(tapeLength, rate),
          actions(transport, slots, TapeSlots::kSlotCapacity, configFolder.path()) {
        slots.install(0, std::make_shared<TapeBuffer>(rate, TapeBuffer::Frames{tapeLength}));
    }

    // Tracks 0...count − 1, each with a side-A ramp tagged 1000 × its index.
    void tracks(int64_t count) {
        for (int64_t t = 0; t < count; ++t)
            slots.install(slot(0, t),
                          rampTape(1000.0f * static_cast<float>(t), transport.tapeLength,
                                   transport.tapeLength, transport.sampleRate));
        transport.trackCount = count;
    }

    // Records the first `frames` frames of a ramp tagged `tag` into a slot,
    // giving it a silent tape of the transport's length first when it has none.
    void record(int64_t slot, int64_t frames, float tag) {
        if (!slots.tape(slot))
            slots.install(slot,
                          std::make_shared<TapeBuffer>(transport.sampleRate,
                                                       TapeBuffer::Frames{transport.tapeLength}));
        auto tape = slots.tape(slot);
        for (int64_t f = 0; f < frames; ++f) {
            tape->setSample(2 * f, static_cast<float>(f) + tag);
            tape->setSample(2 * f + 1, -static_cast<float>(f) - tag);
        }
        tape->setWriteEnd(frames);
    }

    TempDir configFolder;
    TransportState transport;
    TapeSlots slots;
    Actions actions;
};

} // namespace kr::test
