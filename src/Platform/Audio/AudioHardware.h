#pragma once

#include "Platform/Audio/AudioStream.h"
#include "Platform/Audio/AudioTypes.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/Subscription.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kr {

enum class AudioSystemProperty { deviceList, defaultInputDevice, defaultOutputDevice };
enum class AudioDeviceProperty { nominalSampleRate, isAlive, inputStreamConfiguration };

// The audio devices of the machine and their properties. Every read gives a
// value or a status and may be called from any thread. Listeners run on the
// main queue. Backends: JACK, RtAudio (PulseAudio, ALSA) and a virtual one.
class AudioHardware {
public:
    using Listener = std::function<void()>;

    explicit AudioHardware(MainQueue& queue);
    virtual ~AudioHardware();
    AudioHardware(const AudioHardware&) = delete;
    AudioHardware& operator=(const AudioHardware&) = delete;

    // The process's hardware: the installed one, else the backend chosen at
    // first use (JACK, PulseAudio, ALSA, else virtual). Needs a main queue.
    static AudioHardware& system();
    // The backend that answers first now, in that order; what system()
    // chooses at first use.
    static std::unique_ptr<AudioHardware> chooseBackend(MainQueue& queue);
    // Replaces the chosen backend (tests); nullptr goes back to it.
    static void install(AudioHardware* hardware);

    virtual AudioResult<std::vector<AudioDeviceID>> devices() const = 0;
    virtual AudioResult<AudioDeviceID> defaultDevice(AudioScope scope) const = 0;
    virtual AudioResult<std::string> name(AudioDeviceID device) const = 0;
    virtual AudioResult<std::string> uid(AudioDeviceID device) const = 0;
    // The channel count of each stream buffer of the device in that scope.
    virtual AudioResult<std::vector<uint32_t>> streamConfiguration(AudioDeviceID device,
                                                                   AudioScope scope) const = 0;
    virtual AudioResult<std::vector<AudioValueRange>>
    availableNominalSampleRates(AudioDeviceID device) const = 0;
    virtual AudioResult<double> nominalSampleRate(AudioDeviceID device) const = 0;
    virtual AudioResult<uint32_t> bufferFrameSize(AudioDeviceID device) const = 0;
    // Takes effect for streams opened afterwards.
    virtual AudioStatus setBufferFrameSize(AudioDeviceID device, uint32_t frames) = 0;
    virtual AudioResult<AudioValueRange> bufferFrameSizeRange(AudioDeviceID device) const = 0;
    // The name of input element (channel) `element`, counted from 1.
    virtual AudioResult<std::string> inputElementName(AudioDeviceID device,
                                                      uint32_t element) const = 0;

    [[nodiscard]] Subscription addListener(AudioSystemProperty property, Listener listener);
    [[nodiscard]] AudioResult<Subscription>
    addListener(AudioDeviceID device, AudioDeviceProperty property, Listener listener);

protected:
    friend class AudioIOUnit;

    virtual AudioResult<std::unique_ptr<AudioStream>>
    openStream(const AudioStreamRequest& request) = 0;
    virtual bool hasDevice(AudioDeviceID device) const = 0;
    // A stream on no device at all, run by a clock thread of its own every
    // cycleFrames frames at the request's rate; for a unit that only needs
    // the clock when its device is busy.
    virtual std::unique_ptr<AudioStream> openInternalClockStream(const AudioStreamRequest& request,
                                                                 uint32_t cycleFrames);

    // What the listeners watch of the devices: a backend compares two of
    // these after a rescan and notifies what changed.
    struct DeviceListState {
        struct Device {
            AudioDeviceID id = kNoAudioDevice;
            double nominalSampleRate = 0;
            uint32_t inputChannels = 0;
        };
        std::vector<Device> devices;
        AudioDeviceID defaultInput = kNoAudioDevice;
        AudioDeviceID defaultOutput = kNoAudioDevice;
    };

    // Queues every listener of the property on the main queue.
    void notify(AudioSystemProperty property);
    void notify(AudioDeviceID device, AudioDeviceProperty property);
    // Fires isAlive for devices gone, the rate and input listeners of devices
    // that changed, and the system listeners of what changed in the list.
    void notifyChanges(const DeviceListState& before, const DeviceListState& after);

    // The id of a UID: the same for the whole run, new ids count up from 1.
    AudioDeviceID idForUID(const std::string& uid);
    AudioDeviceID newDeviceID();

private:
    struct Registry;

    // System properties are keyed on device 0, which no device has.
    Subscription addListener(AudioDeviceID device, int property, Listener listener);
    void notify(AudioDeviceID device, int property);

    MainQueue& queue_;
    std::shared_ptr<Registry> listeners_;
    std::mutex idsMutex_;
    std::map<std::string, AudioDeviceID> ids_;
    AudioDeviceID nextID_ = 1;
};

} // namespace kr
