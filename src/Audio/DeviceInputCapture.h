#pragma once

#include "Audio/AudioDeviceInfo.h"
#include "Audio/InputError.h"
#include "Audio/InputMatrix.h"
#include "Audio/InputSource.h"
#include "HalcyxBusC/kr_input_ring.h"
#include "Platform/Audio/AudioInputUnit.h"
#include "Platform/Queues/Subscription.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace kr {

// One input device's capture: its own input unit, whose callback copies the
// device's channels into a resampling ring on the device's I/O thread, and
// the mix that the render calls once per output buffer to read the ring at
// the engine's rate, apply the matrix's gains and meter each channel.
class DeviceInputCapture final : public InputSource {
public:
    static constexpr int64_t kMaxChannels = InputMatrix::kChannels;
    // Frames per channel of one buffer on either side.
    static constexpr int64_t kCapacity = 8192;
    static constexpr int32_t kRingFrames = 65536;
    static constexpr int32_t kMinimumTarget = 64;

    // Builds, configures and initialises the unit (not started) on the
    // system's audio hardware. `outputRate` is the engine's rate and
    // `deviceFrames` its configured buffer size.
    static std::expected<std::unique_ptr<DeviceInputCapture>, InputError>
    make(const AudioDeviceInfo& device, double outputRate, int64_t deviceFrames);

    ~DeviceInputCapture();
    DeviceInputCapture(const DeviceInputCapture&) = delete;
    DeviceInputCapture& operator=(const DeviceInputCapture&) = delete;

    // Render thread only.
    bool mix(int64_t frames, float* outL, float* outR) override;

    // The unit's input callback; `context` is the capture.
    static AudioStatus deviceCaptureCallback(void* context, AudioRenderFlags& flags,
                                             const AudioTimeStamp& time, uint32_t frames);

    const AudioDeviceInfo& device() const { return device_; }
    int64_t channelCount() const { return channelCount_; }
    const std::vector<std::string>& channelNames() const { return channelNames_; }
    double sampleRate() const { return sampleRate_; }
    InputMatrix& matrix() { return matrix_; }
    double bufferedLatencyMs() const { return bufferedLatencyMs_; }
    // The engine starts and stops the unit.
    AudioInputUnit& unit() { return *unit_; }
    // 0 while the device delivers, else the status of the last callback.
    int32_t ringStatus() const { return kr_input_ring_status(ring_); }
    uint64_t droppedFrames() const { return kr_input_ring_dropped(ring_); }
    uint64_t underruns() const { return kr_input_ring_underruns(ring_); }

private:
    explicit DeviceInputCapture(const AudioDeviceInfo& device);

    std::expected<void, InputError> build(double outputRate, int64_t deviceFrames);
    std::expected<void, InputError> configure();
    AudioStatus captureAudio(AudioRenderFlags& flags, const AudioTimeStamp& time, uint32_t frames);
    void mixChannel(int64_t channel, int64_t frames);

    AudioDeviceInfo device_;
    int64_t channelCount_ = 0;
    std::vector<std::string> channelNames_;
    double sampleRate_ = 0;
    InputMatrix matrix_;
    double bufferedLatencyMs_ = 0;
    std::unique_ptr<AudioInputUnit> unit_;
    std::vector<Subscription> propertyListeners_;
    kr_input_ring* ring_ = nullptr;
    // Channel planes of kCapacity frames: written by the callback, read back from the ring.
    std::unique_ptr<float[]> capture_;
    std::unique_ptr<float[]> playback_;
    std::vector<float*> captureChannels_;
    std::vector<float*> playbackChannels_;
    std::vector<AudioBuffer> ablStorage_;
    // This capture's stereo sum of one buffer.
    std::unique_ptr<float[]> left_;
    std::unique_ptr<float[]> right_;
};

} // namespace kr
