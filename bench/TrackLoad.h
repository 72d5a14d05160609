#pragma once

#include "Audio/AUInstrumentRack.h"
#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace kr::bench {

// An instrument that plays a steady tone into the input.
class Tone final : public RenderBlock {
public:
    RenderStatus render(RenderFlags&, const AudioTimeStamp&, uint32_t frames, int64_t,
                        AudioBufferList output, PullInputBlock*) override {
        for (uint32_t k = 0; k < frames; ++k) {
            output[0].data[k] = 0.25f;
            output[1].data[k] = -0.25f;
        }
        return kRenderNoError;
    }
};

// `tracks` tracks playing in a loop of 16 cells, each on a tape of its own
// holding a ramp, a reference window on every second track and a cell offset
// on every second track's cell 3. Before the render runs.
inline void playTracks(TransportState& transport, TapeSlots& slots, int64_t tracks) {
    for (int64_t t = 0; t < tracks; ++t) {
        auto tape = std::make_shared<TapeBuffer>(transport.sampleRate,
                                                 TapeBuffer::Frames{transport.tapeLength});
        float* samples = tape->writableBuffer();
        for (int64_t i = 0; i < tape->count(); ++i)
            samples[i] = 0.001f * static_cast<float>(i % 1000);
        slots.install(t, tape);
    }
    std::lock_guard lock(transport);
    transport.trackCount = tracks;
    transport.loopActive = true;
    transport.loopDivisions = 16;
    for (int64_t t = 0; t < tracks; t += 2) {
        transport.trackRefOn.store(t, true);
        transport.trackRefStart.store(t, 1000);
        transport.trackRefLen.store(t, 4800);
        transport.cellRefOffset.store(t, 3, 240);
    }
    transport.isPlaying = true;
}

// A take on the active track with a tone in, every write stage on, three input
// and three output effects on, and auto-attenuation.
inline void recordTake(TransportState& transport, AUInstrumentRack& rack) {
    rack.loadSlot(0, std::make_shared<Tone>(), nullptr, "tone");
    std::lock_guard lock(transport);
    transport.isRecording = true;
    for (WriteFXKind kind : kAllWriteFXKinds)
        transport.fx.writeFX.stage(kind).enabled = true;
    transport.fx.inputFX = {.slot0 = {.effect = FXSlotEffect::wobble, .stage = 1},
                            .slot1 = {.effect = FXSlotEffect::flanger, .stage = 1},
                            .slot2 = {.effect = FXSlotEffect::hall, .stage = 1}};
    transport.fx.outputFX = {.slot0 = {.effect = FXSlotEffect::chorus, .stage = 1},
                             .slot1 = {.effect = FXSlotEffect::delay, .stage = 1},
                             .slot2 = {.effect = FXSlotEffect::hall, .stage = 1}};
    transport.fx.writeFX.autoAttenuate = true;
}

} // namespace kr::bench
