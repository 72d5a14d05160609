/*
 * Carries sound from an input device into the engine's output by way of a ring buffer. On the
 * device's side captureAudio renders into the capture planes and writes them to the ring; on the
 * engine's side mix reads the ring into its own playback planes, applies the matrix gains and adds
 * the result to the output. The two sides meet in the ring and do not share sample planes. make
 * runs build, which sizes the ring and buffers, and then configure, which sets up the device unit
 * last.
 */
#include "Audio/DeviceInputCapture.h"

#include "Audio/AudioDeviceDiscovery.h"
#include "Platform/Audio/AudioHardware.h"
#include "Platform/Audio/DenormalsOff.h"
#include "Platform/Queues/NotificationCenter.h"

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

// Applied once per mix call, not per second: after a peak of 1.0, silent buffers show 0.85 and
// then 0.7225.
constexpr float kMeterDecay = 0.85f;

InputError unavailable(AudioStatus status) {
    return InputError{status, "Input unavailable (" + std::to_string(status) + ")"};
}

// Planes of `channels` x kCapacity zeroed floats and a pointer to each.
std::unique_ptr<float[]> allocatePlanes(int64_t channels, std::vector<float*>& pointers) {
    // All planes share one block, with channel c starting at c * kCapacity. The pointers are valid
    // only while the returned block lives.
    auto planes =
        std::make_unique<float[]>(static_cast<size_t>(channels * DeviceInputCapture::kCapacity));
    pointers.resize(static_cast<size_t>(channels));
    for (int64_t c = 0; c < channels; ++c)
        pointers[static_cast<size_t>(c)] = planes.get() + c * DeviceInputCapture::kCapacity;
    return planes;
}

} // namespace

std::expected<std::unique_ptr<DeviceInputCapture>, InputError>
DeviceInputCapture::make(const AudioDeviceInfo& device, double outputRate, int64_t deviceFrames) {
    // Lives on the heap from the start because configure registers its address as the callback's
    // context; the object must not move afterwards.
    std::unique_ptr<DeviceInputCapture> capture(new DeviceInputCapture(device));
    // On failure the destructor disposes of the partly built unit and frees the buffers.
    if (auto built = capture->build(outputRate, deviceFrames); !built)
        return std::unexpected(std::move(built.error()));
    return capture;
}

DeviceInputCapture::DeviceInputCapture(const AudioDeviceInfo& device) : device_(device) {
}

DeviceInputCapture::~DeviceInputCapture() {
    // The listeners go first, then the unit, and the ring last, because the callback writes to the
    // ring until the unit is disposed of.
    propertyListeners_.clear();
    // Returns once no callback runs, so the callback never sees the ring or
    // the planes go; the members free the rest.
    if (unit_) unit_->dispose();
    kr_input_ring_destroy(ring_);
}

std::expected<void, InputError> DeviceInputCapture::build(double outputRate, int64_t deviceFrames) {
    AudioHardware& hardware = AudioHardware::system();
    channelCount_ = std::min(deviceInputChannelCount(device_.id), kMaxChannels);
    const AudioResult<double> rate = hardware.nominalSampleRate(device_.id);
    // A rate that was read but is not positive, or a device without input channels, is reported
    // with kAudioNoError as its status, so callers must go by the error itself.
    if (!rate || !(*rate > 0) || channelCount_ < 1)
        return std::unexpected(
            InputError{rate ? kAudioNoError : rate.error(), "Input format unavailable"});
    channelNames_ = deviceInputChannelNames(device_.id, channelCount_);
    sampleRate_ = *rate;

    // Enough for two device buffers and two engine buffers' worth of input.
    const double deviceBuffer = hardware.bufferFrameSize(device_.id).value_or(0);
    // The input frames that pass during one engine buffer: 512 frames at 44100 Hz from a 48000 Hz
    // device give 557. With a device buffer of 512 the target is then 1114, or kMinimumTarget if
    // that is larger.
    const double perEngineBuffer =
        std::trunc(sampleRate_ * static_cast<double>(deviceFrames) / outputRate);
    const double target = std::max({2 * deviceBuffer, 2 * perEngineBuffer, double{kMinimumTarget}});
    bufferedLatencyMs_ = target / sampleRate_ * 1000;
    // The last argument is the number of input frames per output frame, about 1.088 from 48000 to
    // 44100 Hz. The target passed on is capped at the ring's own length.
    ring_ = kr_input_ring_create(static_cast<int32_t>(channelCount_), kRingFrames,
                                 static_cast<int32_t>(std::min(target, double{kRingFrames})),
                                 sampleRate_ / outputRate);
    if (!ring_) return std::unexpected(InputError{-1, "Cannot allocate input buffer"});

    capture_ = allocatePlanes(channelCount_, captureChannels_);
    playback_ = allocatePlanes(channelCount_, playbackChannels_);
    ablStorage_.assign(static_cast<size_t>(channelCount_), AudioBuffer{});
    left_ = std::make_unique<float[]>(kCapacity);
    right_ = std::make_unique<float[]>(kCapacity);
    // Comes last because the callback registered there uses the ring, the capture planes and the
    // buffer list made above.
    return configure();
}

std::expected<void, InputError> DeviceInputCapture::configure() {
    AudioHardware& hardware = AudioHardware::system();
    unit_ = std::make_unique<AudioInputUnit>(hardware);
    const AudioStreamFormat format{sampleRate_, static_cast<uint32_t>(channelCount_)};
    // Each step runs only if the one before it succeeded, so the status reported is that of the
    // first failure.
    AudioStatus status = unit_->setDevice(device_.id);
    if (status == kAudioNoError) status = unit_->setStreamFormat(format);
    // The same limit as the planes' length, which captureAudio checks again for each call.
    if (status == kAudioNoError) status = unit_->setMaximumFramesPerSlice(kCapacity);
    if (status == kAudioNoError) status = unit_->setInputCallback(&deviceCaptureCallback, this);
    if (status == kAudioNoError) status = unit_->initialize();
    if (status != kAudioNoError) return std::unexpected(unavailable(status));

    // A changed rate, a lost device or new channels need a new capture; the
    // device-list listener turns the notification into a device change.
    for (AudioDeviceProperty property :
         {AudioDeviceProperty::nominalSampleRate, AudioDeviceProperty::isAlive,
          AudioDeviceProperty::inputStreamConfiguration}) {
        // The handler captures nothing and only posts, so it never touches this object. A listener
        // that cannot be added is left out without failing the capture.
        auto listener = hardware.addListener(device_.id, property, [] {
            NotificationCenter::defaultCenter().post(kInputFormatChangedNotification);
        });
        if (listener) propertyListeners_.push_back(std::move(*listener));
    }
    return {};
}

AudioStatus DeviceInputCapture::deviceCaptureCallback(void* context, AudioRenderFlags& flags,
                                                      const AudioTimeStamp& time, uint32_t frames) {
    return static_cast<DeviceInputCapture*>(context)->captureAudio(flags, time, frames);
}

AudioStatus DeviceInputCapture::captureAudio(AudioRenderFlags& flags, const AudioTimeStamp& time,
                                             uint32_t frames) {
    const DenormalsOff denormalsOff;
    // More frames than kCapacity would run past the capture planes, so the whole buffer is dropped
    // and the status noted in the ring.
    if (!unit_ || frames > kCapacity) {
        kr_input_ring_set_status(ring_, kAudioTooManyFrames);
        return kAudioNoError;
    }
    const auto bytes = static_cast<uint32_t>(frames * sizeof(float));
    // One mono buffer per channel, described anew on each call because the byte count follows
    // `frames`.
    for (size_t c = 0; c < ablStorage_.size(); ++c)
        ablStorage_[c] = AudioBuffer{1, bytes, captureChannels_[c]};
    const AudioStatus status = unit_->render(flags, time, frames, AudioBufferList(ablStorage_));
    // Problems are passed on through the ring's status, while the callback itself returns
    // kAudioNoError in every case.
    kr_input_ring_set_status(ring_, status);
    if (status == kAudioNoError)
        kr_input_ring_write(ring_, captureChannels_.data(), static_cast<int32_t>(frames));
    return kAudioNoError;
}

bool DeviceInputCapture::mix(int64_t frames, float* outL, float* outR) {
    // The planes hold kCapacity frames. A count outside the range leaves the output and the ring
    // untouched.
    if (frames < 1 || frames > kCapacity) return false;
    const int32_t produced =
        kr_input_ring_read(ring_, playbackChannels_.data(), static_cast<int32_t>(frames));
    std::fill_n(left_.get(), frames, 0.0f);
    std::fill_n(right_.get(), frames, 0.0f);
    // Runs even when the ring gave nothing, so that gains still reach their targets and meters
    // still fall.
    for (int64_t c = 0; c < channelCount_; ++c)
        mixChannel(c, frames);
    for (int64_t i = 0; i < frames; ++i) {
        // Added to what the caller already has in its buffers, not written over it.
        outL[i] += left_[i];
        outR[i] += right_[i];
    }
    return produced > 0;
}

// Glides the channel's gains from the last buffer's to the targets, so that
// the last frame carries the target, and holds its peak with decay.
void DeviceInputCapture::mixChannel(int64_t channel, int64_t frames) {
    kr_atomic_floats* targets = matrix_.targets();
    const auto c = static_cast<int32_t>(channel);
    // Each target is read once per buffer, so a change made meanwhile takes effect with the next
    // buffer.
    const float targetL = kr_atomic_float_load(targets, InputMatrix::kLeftTargets + c);
    const float targetR = kr_atomic_float_load(targets, InputMatrix::kRightTargets + c);
    float& gainL = matrix_.curL[static_cast<size_t>(c)];
    float& gainR = matrix_.curR[static_cast<size_t>(c)];
    const float* samples = playbackChannels_[static_cast<size_t>(c)];

    // A channel that is silent and stays silent skips the mixing. One fading to 0 still runs,
    // because its current gain is not yet 0.
    if (targetL != 0 || targetR != 0 || gainL != 0 || gainR != 0) {
        const float stepL = (targetL - gainL) / static_cast<float>(frames);
        const float stepR = (targetR - gainR) / static_cast<float>(frames);
        float l = gainL;
        float r = gainR;
        // The step comes before the use: from gain 0 to 1 over 4 frames, the samples get 0.25,
        // 0.5, 0.75 and 1.
        for (int64_t i = 0; i < frames; ++i) {
            l += stepL;
            r += stepR;
            left_[i] += l * samples[i];
            right_[i] += r * samples[i];
        }
    }
    // Measured on the samples before any gain, so the meter moves for a channel that is turned
    // down to 0 as well.
    float peak = 0;
    for (int64_t i = 0; i < frames; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    // Set to the target itself rather than to the summed steps, so that rounding does not build up
    // from buffer to buffer.
    gainL = targetL;
    gainR = targetR;
    const float held = kr_atomic_float_load(targets, InputMatrix::kMeters + c) * kMeterDecay;
    kr_atomic_float_store(targets, InputMatrix::kMeters + c, std::max(peak, held));
}

} // namespace kr
