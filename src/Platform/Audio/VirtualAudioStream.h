#pragma once

#include "Platform/Audio/AudioStream.h"
#include "Platform/Audio/VirtualSignalGenerator.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kr {

class VirtualDeviceClock;
class VirtualManualClock;
class WavFileRecorder;

// A stream of a virtual device. With a manual clock it runs only when a test
// pulls it; otherwise its device's clock runs one cycle of cycleFrames every
// cycleFrames / sampleRate seconds.
class VirtualAudioStream final : public AudioStream {
public:
    struct Setup {
        AudioDeviceID device = kNoAudioDevice;
        uint32_t planes = 0;
        double sampleRate = 0;
        uint32_t cycleFrames = 0;
        // Cleared when the device is unplugged; the stream then stays silent.
        std::shared_ptr<const std::atomic<bool>> deviceAlive;
        std::optional<VirtualSignalGenerator> input; // input streams only
        AudioStreamClient* client = nullptr;
        VirtualManualClock* manualClock = nullptr;
        // Runs the stream when there is no manual clock; the device's streams share it.
        std::shared_ptr<VirtualDeviceClock> clock;
        // Held while the stream exists, for a device that serves one stream at a time.
        std::shared_ptr<void> claim;
        // Output streams: writes what the client plays, while the claim is held.
        std::shared_ptr<WavFileRecorder> recorder;
        std::shared_ptr<void> recorderClaim;
    };

    // A stream of `request.device` that only keeps time, on a clock of its
    // own: its planes are nobody's output and no device's input.
    static Setup internalClock(const AudioStreamRequest& request, uint32_t cycleFrames,
                               VirtualManualClock* manualClock);

    explicit VirtualAudioStream(Setup setup);
    ~VirtualAudioStream() override;

    AudioStatus start() override;
    AudioStatus stop() override;

    AudioDeviceID device() const { return setup_.device; }
    // One I/O cycle on the calling thread.
    void runCycle(uint32_t frames);

private:
    static constexpr uint32_t kPlaneCapacity = 8192;

    uint64_t sampleTime(uint64_t frames) const;

    Setup setup_;
    uint32_t capacity_;
    std::vector<float> storage_;
    std::vector<float*> planes_;

    std::mutex runningMutex_;
    bool running_ = false;
    // The sample clock: host time at start, frames run since. Set by start()
    // before any cycle, then touched only by the thread running the cycles.
    uint64_t startHostTime_ = 0;
    uint64_t framesDone_ = 0;
};

} // namespace kr
