/*
 * Runs attached streams on the thread that calls pull(), in the order they were attached. The lock
 * is held for the whole pull, so a client must not start or stop a stream of this clock from its
 * callback.
 */
#include "Platform/Audio/VirtualManualClock.h"

#include "Platform/Audio/VirtualAudioStream.h"

#include <algorithm>

namespace kr {

void VirtualManualClock::attach(VirtualAudioStream* stream) {
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
}

void VirtualManualClock::detach(VirtualAudioStream* stream) {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
}

int VirtualManualClock::pull(AudioDeviceID device, uint32_t frames) {
    std::lock_guard lock(mutex_);
    int ran = 0;
    for (VirtualAudioStream* stream : streams_) {
        if (stream->device() != device) continue;
        stream->runCycle(frames);
        ++ran;
    }
    return ran;
}

} // namespace kr
