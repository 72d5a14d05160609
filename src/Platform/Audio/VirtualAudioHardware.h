#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Platform/Audio/DeviceTable.h"
#include "Platform/Audio/VirtualAudioDevice.h"
#include "Platform/Audio/VirtualDeviceClock.h"
#include "Platform/Audio/VirtualManualClock.h"
#include "Platform/Files/WavFileReader.h"
#include "Platform/Files/WavFileRecorder.h"

#include <atomic>
#include <memory>
#include <vector>

namespace kr {

// Audio hardware made of virtual devices: for tests, and for machines where
// no audio server answers. Devices come and go at run time (hot-plug), and
// the units of a device run on its one clock thread, or on a manual clock.
class VirtualAudioHardware final : public AudioHardware {
public:
    enum class Clock { realTime, manual };

    explicit VirtualAudioHardware(MainQueue& queue, Clock clock = Clock::realTime);
    ~VirtualAudioHardware() override;

    // One stereo input and output device at 48000 Hz with a silent input.
    static std::unique_ptr<VirtualAudioHardware> standard(MainQueue& queue,
                                                          VirtualInputSignal input = {},
                                                          std::filesystem::path outputFile = {});
    // The standard device with the input signal of KORVALIN_VIRTUAL_INPUT and
    // the output file of KORVALIN_VIRTUAL_OUTPUT; a bad setting is reported on
    // stdout and left out.
    static std::unique_ptr<VirtualAudioHardware> fromEnvironment(MainQueue& queue);

    // Plugs a device in. The first device of a direction becomes its default.
    AudioResult<AudioDeviceID> addDevice(VirtualAudioDevice device);
    // Unplugs a device: its streams fall silent, and a default it was moves
    // to the next device of that direction.
    AudioStatus removeDevice(AudioDeviceID device);
    AudioStatus setDefaultDevice(AudioScope scope, AudioDeviceID device);
    AudioStatus setNominalSampleRate(AudioDeviceID device, double rate);
    AudioStatus setInputStreams(AudioDeviceID device, std::vector<uint32_t> channels);

    // Manual clock: runs one cycle of every started unit of the device on
    // this thread; returns how many ran.
    int pull(AudioDeviceID device, uint32_t frames);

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
        AudioDeviceID id;
        VirtualAudioDevice description;
        std::shared_ptr<const WavAudio> wav;
        std::shared_ptr<std::atomic<bool>> alive;
        std::shared_ptr<WavFileRecorder> recorder;
        // The open streams of an exclusive device, input and output.
        std::weak_ptr<void> inputClaim, outputClaim;
        // The output stream that feeds the recorder: one at a time.
        std::weak_ptr<void> recorderClaim;
        // Runs the device's open streams while any of them is started.
        std::weak_ptr<VirtualDeviceClock> clock;
    };

    AudioResult<std::unique_ptr<AudioStream>>
    openStream(const AudioStreamRequest& request) override;
    bool hasDevice(AudioDeviceID device) const override;
    std::unique_ptr<AudioStream> openInternalClockStream(const AudioStreamRequest& request,
                                                         uint32_t cycleFrames) override;

    template <class T, class Read> AudioResult<T> read(AudioDeviceID device, Read read) const;
    AudioDeviceID firstDevice(AudioScope scope) const;
    // The device's clock at this rate and its buffer size: the one its open
    // streams run on, or a new one when they run at another.
    static std::shared_ptr<VirtualDeviceClock> clockOf(Device& device, double sampleRate);
    AudioDeviceID& defaultFor(AudioScope scope);

    DeviceTable<Device> table_;
    // Under table_.mutex.
    AudioDeviceID defaultInput_ = kNoAudioDevice;
    AudioDeviceID defaultOutput_ = kNoAudioDevice;
    std::unique_ptr<VirtualManualClock> manualClock_;
};

} // namespace kr
