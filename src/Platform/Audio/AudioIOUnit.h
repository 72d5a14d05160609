#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Platform/Audio/AudioStream.h"
#include "Platform/Audio/AudioTypes.h"
#include "Platform/Audio/CallbackGate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace kr {

// What output and input units share: the device, the stream format, the
// largest slice, and the life cycle create -> initialise -> start -> stop ->
// uninitialise -> dispose. Settings change only while uninitialised. Control
// calls may come from any thread, never from the unit's own callback. The
// hardware must outlive its units.
class AudioIOUnit : private AudioStreamClient {
public:
    static constexpr uint32_t kDefaultMaximumFramesPerSlice = 4096;
    static constexpr uint32_t kMaximumFramesPerSliceLimit = 65536;

    // A derived unit calls dispose() in its destructor, so that no callback
    // reaches it once its own parts are gone.
    virtual ~AudioIOUnit();
    AudioIOUnit(const AudioIOUnit&) = delete;
    AudioIOUnit& operator=(const AudioIOUnit&) = delete;

    AudioStatus setDevice(AudioDeviceID device);
    AudioStatus setStreamFormat(AudioStreamFormat format);
    AudioStatus setMaximumFramesPerSlice(uint32_t frames);
    // False: under JACK the unit's ports stay unconnected (for a unit whose
    // callback is only a clock).
    AudioStatus setConnectsPorts(bool connect);
    // When the device is busy with another stream, initialize() runs the
    // unit on an internal clock at the format's rate and the device's buffer
    // size instead of failing.
    AudioStatus setInternalClockWhenBusy(bool fallBack);
    // Called on the main queue when the unit's stream is lost (its audio
    // server went away), after the unit has stopped; start() then fails
    // until the unit is initialised on a device again.
    using LossHandler = std::function<void(AudioStatus)>;
    AudioStatus setLossHandler(LossHandler handler);

    AudioStatus initialize();
    AudioStatus start();
    // Returns once no callback runs or will run.
    AudioStatus stop();
    AudioStatus uninitialize();
    // Stops and releases everything; the unit refuses every call afterwards
    // and hears of no loss.
    void dispose();

    AudioDeviceID device() const;
    AudioStreamFormat streamFormat() const;
    uint32_t maximumFramesPerSlice() const;
    bool isRunning() const;
    // Initialised on the internal clock because the device was busy.
    bool runsOnInternalClock() const;

protected:
    AudioIOUnit(AudioHardware& hardware, AudioScope scope);

    // Applies a setting; settings change only while uninitialised.
    template <class Change> AudioStatus configure(Change change) {
        std::lock_guard lock(control_);
        if (state_ != State::uninitialized) return kAudioInvalidState;
        change();
        return kAudioNoError;
    }
    // Called by initialize() before the stream opens: preallocate here.
    virtual void prepare(const AudioStreamFormat& format, uint32_t maxFrames) = 0;
    // One slice on the I/O thread; `planes` are the stream's, `offset` the
    // slice's first frame in them.
    virtual void processSlice(std::span<float* const> planes, uint32_t offset, uint32_t frames,
                              const AudioTimeStamp& time) = 0;
    // The I/O thread calls this for a cycle the gate keeps out.
    virtual void skipCycle(std::span<float* const> planes, uint32_t frames) = 0;

private:
    enum class State { uninitialized, initialized, running, disposed };

    // What a stream's loss report reaches: the unit until it is disposed.
    struct LossLink {
        std::mutex mutex;
        AudioIOUnit* unit = nullptr;
    };

    void process(std::span<float* const> planes, uint32_t frames, uint64_t hostTime) override;
    // Stops the unit after its stream was lost; the owner's handler to call.
    LossHandler streamLost(uint64_t stream);
    AudioStatus stopLocked();
    void uninitializeLocked();

    AudioHardware& hardware_;
    const AudioScope scope_;
    AudioDeviceID device_ = kNoAudioDevice;
    AudioStreamFormat format_;
    uint32_t maxFrames_ = kDefaultMaximumFramesPerSlice;
    bool connectPorts_ = true;
    bool internalClockWhenBusy_ = false;
    bool onInternalClock_ = false;
    mutable std::mutex control_;
    State state_ = State::uninitialized;
    std::unique_ptr<AudioStream> stream_;
    uint64_t streamCount_ = 0; // names the current stream in loss reports
    LossHandler lossHandler_;
    const std::shared_ptr<LossLink> lossLink_;
    CallbackGate gate_;
    // I/O thread only, reset by start().
    double sampleTime_ = 0;
};

} // namespace kr
