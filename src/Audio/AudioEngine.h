#pragma once

#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Audio/AudioEngineConfig.h"
#include "Audio/HalcyxBusReader.h"
#include "Audio/InputSource.h"
#include "Audio/KorvalinRoutingBus.h"
#include "Audio/LanSender.h"
#include "Audio/LooperRender.h"
#include "Audio/RelayRing.h"
#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "Platform/Audio/AudioOutputUnit.h"
#include "Platform/Audio/AudioTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kr {

class DeviceInputCapture;

// The one real-time engine of the process: the output unit whose render
// callback runs the looper, the input captures, and everything the render is
// lent (transport, tapes, shared-memory bus, plug-in containers). It is built
// on a background task, started, stopped around session operations
// (restartable) and shut down when the main window closes (final).
//
// Locks, always in this order: the hardware lock (recursive; every start, stop,
// device switch and capture installation), then the transport lock, then the
// routing lock (the capture list and its status texts). The render thread
// takes none of them; the capture list changes only while the output unit is
// stopped or gone, so the render never sees it change.
//
// Own it through a shared_ptr (std::make_shared): input loading tasks hold it
// weakly and give up once it is gone.
class AudioEngine final : public std::enable_shared_from_this<AudioEngine> {
public:
    static constexpr int64_t kSlotCapacity = TapeSlots::kSlotCapacity;
    // Every render buffer holds at least this many frames, so that a device
    // buffer-size change needs no reallocation.
    static constexpr int64_t kMinMaxFrames = 8192;
    static constexpr double kFallbackSampleRate = 48000;
    // A re-target fades playback in over at most this many frames.
    static constexpr int64_t kRetargetFadeFrames = 256;
    // The input status of a device being opened.
    static constexpr const char* kOpeningInput = "Opening input…";

    // What the engine attaches to besides the audio hardware
    // (AudioHardware::system()); tests give their own.
    struct Environment {
        // The shared-memory bus object every sibling program writes to.
        std::string busName = HALCYX_BUS_NAME;
        // The buses to and from the sampler; null: the process-wide pair.
        KorvalinRoutingBus* routingBus = nullptr;
    };

    // Builds the whole engine and prepares, but does not start, the output
    // unit. An absent device id means the system's default device.
    AudioEngine(const AudioEngineConfig& config, std::optional<AudioDeviceID> inputDeviceID,
                std::optional<AudioDeviceID> outputDeviceID);
    AudioEngine(const AudioEngineConfig& config, std::optional<AudioDeviceID> inputDeviceID,
                std::optional<AudioDeviceID> outputDeviceID, const Environment& environment);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Starts the input captures, then the output unit (which resumes a LAN
    // sender that stop() paused). After shutdown() only the captures start.
    void start();
    // Stops the hardware and keeps the output unit for the next start(); the
    // render takes a fresh transport copy after it.
    void stop();
    // Releases the output unit and invalidates input loads in progress, then
    // waits for their tasks to end: none touches the hardware afterwards.
    void shutdown();
    // Drops the output unit and every capture and prepares a new output unit
    // on the given output device (default: the system's), not started; the
    // caller then starts the engine and loads the inputs again. Playback
    // fades in. A buffer size up to maxFrames() replaces the current one.
    void retargetDevices(std::optional<AudioDeviceID> inputDeviceID,
                         std::optional<AudioDeviceID> outputDeviceID,
                         std::optional<uint32_t> bufferSize = std::nullopt);

    // Opens the configured input devices (`inputDeviceUIDs`, else
    // `inputDeviceUID`, else the legacy device), each on a loading task of its
    // own that installs its capture when the transport is free. Defined in
    // AudioEngineInputs.cpp.
    void loadInputs(const AudioEngineConfig& config, std::optional<AudioDeviceID> legacyID);

    // Set by the application before the first loadInputs(); called, from any
    // thread, whenever the set of captures may have changed.
    std::function<void()> onInputsChanged;

    // Held by the command layer and the looper-state sync as well.
    const std::shared_ptr<TransportState>& transport() const { return transport_; }
    TapeSlots& tapeSlots() { return tapeSlots_; }
    int64_t slotCapacity() const { return kSlotCapacity; }
    double sampleRate() const { return transport_->sampleRate; }
    int64_t maxFrames() const { return maxFrames_; }
    const AudioEngineConfig& config() const { return config_; }
    // The output unit's buffer size: the configuration's until a re-target.
    uint32_t bufferSize() const;
    // Round trip in milliseconds: two output buffers plus the slowest
    // capture's buffering; 0 until the first start.
    double latencyMs() const { return latencyMs_.load(std::memory_order_relaxed); }

    AUInstrumentRack& instrumentRack() { return instrumentRack_; }
    AUEffectChain& inputAUChain() { return inputAUChain_; }
    AUEffectChain& outputAUChain() { return outputAUChain_; }
    HalcyxBusReader& busReader() { return busReader_; }

    // The relay sender's ring and the LAN broadcast sender that every finished
    // buffer goes to; null removes them. The engine holds them, and pauses the
    // output unit around a change so that the render never uses one that is
    // going away.
    void setRelayRing(std::shared_ptr<RelayRing> ring);
    void setLanSender(std::shared_ptr<LanSender> sender);

    // The device the output unit plays on; absent without an output unit.
    std::optional<AudioDeviceID> outputDeviceID() const;
    bool isRunning() const;

    // For the routing panel: the first capture's device and channel count
    // (absent and 0 without captures), the number of captures, and a status
    // or error text per input-device UID.
    std::optional<AudioDeviceID> inputDeviceID() const;
    int64_t inputChannelCount() const;
    int64_t inputCount() const;
    std::map<std::string, std::string> inputErrors() const;
    // The running captures in installation order, read under the routing lock.
    std::vector<std::shared_ptr<DeviceInputCapture>> inputCaptures() const;

private:
    struct Devices {
        AudioDeviceID input = kNoAudioDevice;
        AudioDeviceID output = kNoAudioDevice;
    };

    static Devices chooseDevices(std::optional<AudioDeviceID> input,
                                 std::optional<AudioDeviceID> output);
    static double chooseSampleRate(double configured, AudioDeviceID output);

    // The output-only unit on the device, with the render as its callback,
    // initialised (unless the returned status says otherwise) but not started.
    AudioStatus setupOutputOnlyAUHAL(double sampleRate, AudioDeviceID deviceID);
    // The same, once more at the device's nominal rate when the unit refuses
    // `sampleRate`; returns the rate the unit was set up with.
    double setupAtDeviceRateIfRefused(double sampleRate, AudioDeviceID deviceID);
    static void warnIfFailed(AudioStatus initializeStatus);
    static AudioStatus auhalRenderCallback(void* engine, AudioRenderFlags& flags,
                                           const AudioTimeStamp& time, uint32_t frames,
                                           AudioBufferList buffers);

    // The output unit's start (false, with the failure printed, when it does
    // not start) and stop, bracketed for the tape table's release of replaced
    // tapes. Hardware lock held, output unit present.
    bool startOutputUnit();
    void stopOutputUnit();
    void disposeOutputUnit();
    // Runs `change` with the output unit stopped, restarting it if it ran.
    void withOutputStopped(const std::function<void()>& change);
    void pauseLiveLanSender();
    void resumePausedLanSender();
    // The captures' units; one that fails to start gets its error text.
    void startCaptures();
    void stopCaptures();
    // Recomputes latencyMs (hardware lock held).
    void measureLatency();

    // Installs a capture that a loading task of `generation` built (or records
    // its failure); false while a session operation holds the transport, so
    // that the task retries. Defined in AudioEngineInputs.cpp.
    bool installInput(const std::shared_ptr<DeviceInputCapture>& capture,
                      const std::optional<std::string>& failure, const std::string& uid,
                      int64_t generation);

    const AudioEngineConfig config_;
    const int64_t maxFrames_;
    std::atomic<double> latencyMs_{0};

    mutable std::recursive_mutex hardwareLock_;
    // Under the hardware lock.
    std::unique_ptr<AudioOutputUnit> auHAL_;
    uint32_t bufferSize_;
    int64_t inputGeneration_ = 0;

    // The input loading tasks still running. Shared with them: the last
    // holder of the engine may be one of them.
    struct InputTasks {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };
    const std::shared_ptr<InputTasks> inputTasks_ = std::make_shared<InputTasks>();
    // Under the hardware lock: releases the output unit and the captures.
    void releaseHardware();
    struct InputTaskScope;
    // Returns once every loading task but the caller's own has ended.
    void waitForInputTasks();

    mutable std::mutex routingLock_;
    // Under the routing lock (and changed only with the output unit stopped):
    // the running captures in installation order, and the same captures as the
    // render gathers them, handed to it with setInputSources().
    std::vector<std::shared_ptr<DeviceInputCapture>> sources_;
    std::vector<InputSource*> renderSources_;
    std::map<std::string, std::string> errors_;
    std::optional<AudioDeviceID> inputDeviceID_;
    int64_t inputChannelCount_ = 0;

    KorvalinRoutingBus& routingBus_;
    HalcyxBusReader busReader_;
    AUInstrumentRack instrumentRack_;
    AUEffectChain inputAUChain_;
    AUEffectChain outputAUChain_;
    TapeSlots tapeSlots_;
    std::shared_ptr<TransportState> transport_;
    std::unique_ptr<LooperRender> render_;
    // Held for the render (hardware lock).
    std::shared_ptr<RelayRing> relayRing_;
    std::shared_ptr<LanSender> lanSender_;
};

} // namespace kr
