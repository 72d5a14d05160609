#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Platform/Audio/DeviceTable.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RtAudio;

namespace kr {

enum class RtAudioApi { jack, pulse, alsa };

// The machine's devices through one RtAudio API. A device's UID is the API
// name, ":" and the device name (" #2" and so on for a repeated name). RtAudio
// has no buffer-size range and no channel names: those reads fail. A poll
// thread re-reads the devices about once a second and fires the listeners.
class RtAudioHardware final : public AudioHardware {
public:
    // Fails with kAudioServerUnavailable when the API has no device (for
    // JACK: no server answers).
    static AudioResult<std::unique_ptr<RtAudioHardware>>
    connect(RtAudioApi api, MainQueue& queue,
            std::chrono::milliseconds pollInterval = std::chrono::seconds(1));
    ~RtAudioHardware() override;

    AudioResult<std::vector<AudioDeviceID>> devices() const override;
    AudioResult<AudioDeviceID> defaultDevice(AudioScope scope) const override;
    AudioResult<std::string> name(AudioDeviceID device) const override;
    AudioResult<std::string> uid(AudioDeviceID device) const override;
    AudioResult<std::vector<uint32_t>> streamConfiguration(AudioDeviceID device,
                                                           AudioScope scope) const override;
    AudioResult<std::vector<AudioValueRange>>
    availableNominalSampleRates(AudioDeviceID device) const override;
    AudioResult<double> nominalSampleRate(AudioDeviceID device) const override;
    AudioResult<uint32_t> bufferFrameSize(AudioDeviceID device) const override;
    AudioStatus setBufferFrameSize(AudioDeviceID device, uint32_t frames) override;
    AudioResult<AudioValueRange> bufferFrameSizeRange(AudioDeviceID device) const override;
    AudioResult<std::string> inputElementName(AudioDeviceID device,
                                              uint32_t element) const override;

private:
    struct Device {
        AudioDeviceID id = kNoAudioDevice;
        std::string uid;
        std::string name;
        unsigned index = 0; // RtAudio's device number at the last scan
        uint32_t inputChannels = 0;
        uint32_t outputChannels = 0;
        std::vector<unsigned> sampleRates;
        unsigned preferredSampleRate = 0;
        bool isDefaultInput = false;
        bool isDefaultOutput = false;
    };

    RtAudioHardware(RtAudioApi api, MainQueue& queue, std::chrono::milliseconds pollInterval);

    AudioResult<std::unique_ptr<AudioStream>>
    openStream(const AudioStreamRequest& request) override;
    bool hasDevice(AudioDeviceID device) const override;

    std::vector<Device> scan();
    std::vector<Device> scanOnce(); // under RtAudioStream::clientMutex(); throws RtAudioError
    void update(std::vector<Device> scanned);
    static DeviceListState stateOf(const std::vector<Device>& devices);
    void pollLoop();

    const RtAudioApi api_;
    std::unique_ptr<RtAudio> probe_;

    DeviceTable<Device> table_;
    std::map<AudioDeviceID, uint32_t> bufferFrames_; // under table_.mutex

    const std::chrono::milliseconds pollInterval_;
    std::mutex pollMutex_;
    std::condition_variable pollWake_;
    bool stopping_ = false;
    std::thread poller_;
};

} // namespace kr
