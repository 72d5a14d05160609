#pragma once

// Header only: the test programs that include it link the audio layer.

#include "Audio/AudioEngine.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/BusWriter.h"

#include <memory>
#include <optional>
#include <string>

namespace kr::test {

// An audio engine on virtual hardware whose clock the test drives, with a
// shared-memory bus and sampler buses of its own. The hardware is installed as
// the process's for the life of the rig.
class EngineRig {
public:
    // A stereo device of both directions at 48000 Hz, silent input.
    static VirtualAudioDevice stereoDevice(const std::string& name) {
        VirtualAudioDevice device;
        device.name = name;
        device.uid = "virtual:" + name;
        device.inputStreams = {2};
        device.outputStreams = {2};
        return device;
    }

    // A short tape, so that building an engine stays cheap.
    static AudioEngineConfig smallConfig() {
        AudioEngineConfig config;
        config.tapeLengthSeconds = 2;
        return config;
    }

    // With one stereo device ("Virtual Audio") unless told to start empty; on
    // the test's manual clock unless told to run in real time.
    explicit EngineRig(bool withDevice = true,
                       VirtualAudioHardware::Clock clock = VirtualAudioHardware::Clock::manual)
        : hardware(queue, clock) {
        AudioHardware::install(&hardware);
        if (withDevice) device = addDevice(stereoDevice("Virtual Audio"));
    }
    ~EngineRig() {
        engine.reset();
        AudioHardware::install(nullptr);
    }
    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    AudioDeviceID addDevice(VirtualAudioDevice description) {
        return hardware.addDevice(std::move(description)).value();
    }

    AudioEngine& build(const AudioEngineConfig& config = smallConfig(),
                       std::optional<AudioDeviceID> input = std::nullopt,
                       std::optional<AudioDeviceID> output = std::nullopt) {
        engine.reset();
        engine = std::make_shared<AudioEngine>(
            config, input, output, AudioEngine::Environment{busName.c_str(), &routingBus});
        return *engine;
    }

    // One I/O cycle of the engine's output device on this thread; returns how
    // many units ran (0 when the output unit is stopped or absent).
    int pull(uint32_t frames) {
        const auto output = engine->outputDeviceID();
        return output ? hardware.pull(*output, frames) : 0;
    }

    ManualMainQueue queue;
    VirtualAudioHardware hardware;
    AudioDeviceID device = kNoAudioDevice;
    SharedMemoryName busName;
    KorvalinRoutingBus routingBus;
    std::shared_ptr<AudioEngine> engine;
};

} // namespace kr::test
