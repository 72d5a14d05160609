#pragma once

#include "Platform/Audio/AudioTypes.h"

#include <cstdint>
#include <functional>
#include <span>

namespace kr {

// What a stream calls on its I/O thread once per cycle. For an output stream
// the client fills the planes; for an input stream they hold the captured
// frames. Never allocates, blocks or logs.
class AudioStreamClient {
public:
    virtual void process(std::span<float* const> planes, uint32_t frames, uint64_t hostTime) = 0;

protected:
    ~AudioStreamClient() = default;
};

struct AudioStreamRequest {
    AudioScope scope = AudioScope::output;
    AudioDeviceID device = kNoAudioDevice;
    AudioStreamFormat format;
    AudioStreamClient* client = nullptr;
    // False: under JACK the stream's ports stay unconnected.
    bool connectPorts = true;
    // A backend whose streams can be lost (their server went away) calls
    // this at most once, on the main queue, after it has released the
    // stream's resources. It may come after the stream is gone.
    std::function<void(AudioStatus)> lost;
};

// A backend's open device stream, owned by one audio unit. Output streams
// may carry fewer planes than the unit's format when the device has fewer
// channels; input streams carry exactly the format's channels.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual AudioStatus start() = 0;
    // Returns once the I/O thread no longer calls the client.
    virtual AudioStatus stop() = 0;
};

} // namespace kr
