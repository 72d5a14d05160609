#pragma once

// Header only: the test programs that include it link the sampler layer.

#include "Audio/KorvalinRoutingBus.h"
#include "Kerfin/KerfinEngine.h"
#include "Kerfin/KerfinState.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/EngineRig.h"

#include <memory>

namespace kr::test {

// A sampler model and its engine on virtual hardware whose clock the test
// drives, with a bus pair of its own; the queue is the process's main queue
// and the hardware the process's for the life of the rig.
class KerfinRig {
public:
    explicit KerfinRig(VirtualAudioDevice description = EngineRig::stereoDevice("Virtual Audio")) {
        MainQueue::install(&queue);
        AudioHardware::install(&hardware);
        device = hardware.addDevice(std::move(description)).value();
    }
    ~KerfinRig() {
        state.stopSync();
        state.setEngine(nullptr);
        engine.reset();
        AudioHardware::install(nullptr);
        MainQueue::install(nullptr);
    }
    KerfinRig(const KerfinRig&) = delete;
    KerfinRig& operator=(const KerfinRig&) = delete;

    // Builds and starts the engine and attaches it to the state, as the
    // application does.
    KerfinEngine& build() {
        state.setEngine(nullptr);
        engine = std::make_unique<KerfinEngine>(state, device, KerfinEngine::Environment{&bus});
        engine->start();
        state.setEngine(engine.get());
        return *engine;
    }

    // One I/O cycle of the device on this thread; returns how many units ran.
    int pull(uint32_t frames) { return hardware.pull(device, frames); }

    // Feeds the engine's input: `frames` frames of (value, -value).
    void send(float value, int64_t frames) {
        std::vector<float> left(static_cast<size_t>(frames), value);
        std::vector<float> right(static_cast<size_t>(frames), -value);
        bus.korvalinToKerfin.write(left.data(), right.data(), frames);
    }

    void tick(int count = 1) { queue.advance(KerfinState::kSyncInterval * count); }

    ManualMainQueue queue;
    VirtualAudioHardware hardware{queue, VirtualAudioHardware::Clock::manual};
    AudioDeviceID device = kNoAudioDevice;
    KorvalinRoutingBus bus;
    KerfinState state;
    std::unique_ptr<KerfinEngine> engine;
};

} // namespace kr::test
