#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kr {

class VirtualAudioStream;

// The clock of a virtual device: one thread that runs a cycle of every started
// stream of the device each cycleFrames / sampleRate seconds, inputs before
// outputs, as one interrupt of a duplex device does. Without streams it sleeps
// until one starts.
class VirtualDeviceClock {
public:
    VirtualDeviceClock(double sampleRate, uint32_t cycleFrames);
    ~VirtualDeviceClock();
    VirtualDeviceClock(const VirtualDeviceClock&) = delete;
    VirtualDeviceClock& operator=(const VirtualDeviceClock&) = delete;

    double sampleRate() const { return sampleRate_; }
    uint32_t cycleFrames() const { return cycleFrames_; }

    // input: the stream runs before the outputs in each cycle.
    void attach(VirtualAudioStream* stream, bool input);
    // Returns once no cycle runs the stream any more.
    void detach(VirtualAudioStream* stream);

private:
    void loop();
    // Runs cycles on the period's grid while streams are attached.
    void tick(std::unique_lock<std::mutex>& lock);

    const double sampleRate_;
    const uint32_t cycleFrames_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<VirtualAudioStream*> streams_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace kr
