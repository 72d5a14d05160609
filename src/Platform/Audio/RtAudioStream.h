#pragma once

#include "Platform/Audio/AudioStream.h"

#include <RtAudio.h>
#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace kr {

// The status for an error RtAudio threw.
AudioStatus statusOf(const RtAudioError& error);

// One RtAudio stream (its own RtAudio instance), non-interleaved floats.
class RtAudioStream final : public AudioStream {
public:
    struct Setup {
        RtAudio::Api api = RtAudio::UNSPECIFIED;
        unsigned deviceIndex = 0;
        AudioScope scope = AudioScope::output;
        unsigned channels = 0;
        unsigned sampleRate = 0;
        // In: the frames asked for; out: what the device gave.
        unsigned bufferFrames = 0;
        // The JACK client name; must be unique.
        std::string name;
        AudioStreamClient* client = nullptr;
        bool connectPorts = true; // JACK only
    };

    static AudioResult<std::unique_ptr<RtAudioStream>> open(Setup& setup);
    // libjack deadlocks when one thread opens a client while another closes
    // one: every RtAudio call that opens or closes a client holds this.
    static std::mutex& clientMutex();
    ~RtAudioStream() override;

    AudioStatus start() override;
    AudioStatus stop() override;

private:
    RtAudioStream(const Setup& setup);
    static int onIO(void* output, void* input, unsigned frames, double streamTime,
                    RtAudioStreamStatus status, void* context);

    RtAudio audio_;
    AudioScope scope_;
    unsigned channels_;
    AudioStreamClient* client_;
    std::array<float*, kMaxAudioChannels> planes_{};
};

} // namespace kr
