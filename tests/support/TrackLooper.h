#pragma once

#include "State/Actions.h"

#include <cstdint>
#include <memory>

namespace kr::test {

constexpr double kTrackRate = 8000;
constexpr int64_t kTrackTapeLength = 8000;

inline int64_t slot(int64_t side, int64_t track) {
    return TapeSlots::slotIndex(side, track);
}

// A tape whose frame f holds (f + tag, −f − tag), recorded to `recorded`.
inline std::shared_ptr<TapeBuffer> taggedTape(float tag, int64_t length = kTrackTapeLength,
                                              int64_t recorded = kTrackTapeLength) {
    auto tape = std::make_shared<TapeBuffer>(kTrackRate, TapeBuffer::Frames{length});
    for (int64_t f = 0; f < length; ++f) {
        tape->setSample(2 * f, static_cast<float>(f) + tag);
        tape->setSample(2 * f + 1, -static_cast<float>(f) - tag);
    }
    tape->setWriteEnd(recorded);
    return tape;
}

// The transport, slot table and controller of one engine, without an engine;
// track 1 has a silent side-A tape, as after the engine is built.
struct TrackLooper {
    explicit TrackLooper(int64_t tapeLength = kTrackTapeLength)
        : transport(tapeLength, kTrackRate), actions(transport, slots, TapeSlots::kSlotCapacity) {
        slots.install(0, std::make_shared<TapeBuffer>(kTrackRate, TapeBuffer::Frames{tapeLength}));
    }

    // Tracks 0...count − 1, each with a side-A tape tagged 1000 × its index.
    void tracks(int64_t count) {
        for (int64_t t = 0; t < count; ++t)
            slots.install(slot(0, t),
                          taggedTape(1000.0f * static_cast<float>(t), transport.tapeLength));
        transport.trackCount = count;
    }

    TransportState transport;
    TapeSlots slots;
    Actions actions;
};

} // namespace kr::test
