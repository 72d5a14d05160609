#pragma once

#include "Platform/Audio/AudioTypes.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace kr {

class VirtualAudioStream;

// Drives virtual streams by hand: a test pulls one cycle of a device on its
// own thread, so what the callbacks see is deterministic.
class VirtualManualClock {
public:
    void attach(VirtualAudioStream* stream);
    // Returns once no pull runs the stream any more.
    void detach(VirtualAudioStream* stream);
    // Runs one cycle of `frames` frames of every started stream on the device;
    // returns how many ran.
    int pull(AudioDeviceID device, uint32_t frames);

private:
    std::mutex mutex_;
    std::vector<VirtualAudioStream*> streams_;
};

} // namespace kr
