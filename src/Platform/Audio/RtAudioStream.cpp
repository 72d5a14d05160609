#include "Platform/Audio/RtAudioStream.h"

#include "Platform/Time/HostClock.h"

#include <array>
#include <utility>

namespace kr {

namespace {

constexpr std::array<std::pair<RtAudioError::Type, AudioStatus>, 4> kStatuses{{
    {RtAudioError::INVALID_DEVICE, kAudioUnknownDevice},
    {RtAudioError::NO_DEVICES_FOUND, kAudioUnknownDevice},
    {RtAudioError::INVALID_PARAMETER, kAudioFormatNotSupported},
    {RtAudioError::INVALID_USE, kAudioInvalidState},
}};

// RtAudio throws from its own threads unless an error callback is set. The
// stream's state is all we act on, so the text is dropped.
void ignoreStreamError(RtAudioError::Type, const std::string&) {
}

} // namespace

AudioStatus statusOf(const RtAudioError& error) {
    for (const auto& [type, status] : kStatuses)
        if (type == error.getType()) return status;
    return kAudioBackendFailure;
}

RtAudioStream::RtAudioStream(const Setup& setup)
    : audio_(setup.api), scope_(setup.scope), channels_(setup.channels), client_(setup.client) {
    audio_.showWarnings(false);
}

AudioResult<std::unique_ptr<RtAudioStream>> RtAudioStream::open(Setup& setup) {
    if (setup.channels == 0 || setup.channels > kMaxAudioChannels)
        return std::unexpected(kAudioFormatNotSupported);
    try {
        std::unique_ptr<RtAudioStream> stream(new RtAudioStream(setup));
        RtAudio::StreamParameters device{setup.deviceIndex, setup.channels, 0};
        const bool output = setup.scope == AudioScope::output;
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED;
        if (!setup.connectPorts) options.flags |= RTAUDIO_JACK_DONT_CONNECT;
        options.streamName = setup.name;
        std::lock_guard lock(clientMutex());
        stream->audio_.openStream(output ? &device : nullptr, output ? nullptr : &device,
                                  RTAUDIO_FLOAT32, setup.sampleRate, &setup.bufferFrames, &onIO,
                                  stream.get(), &options, &ignoreStreamError);
        return stream;
    } catch (const RtAudioError& error) {
        // ALSA refuses a hardware device that another stream holds.
        if (setup.api == RtAudio::LINUX_ALSA && error.getType() == RtAudioError::SYSTEM_ERROR)
            return std::unexpected(kAudioDeviceBusy);
        return std::unexpected(statusOf(error));
    }
}

std::mutex& RtAudioStream::clientMutex() {
    static std::mutex mutex;
    return mutex;
}

RtAudioStream::~RtAudioStream() {
    try {
        std::lock_guard lock(clientMutex());
        if (audio_.isStreamOpen()) audio_.closeStream();
    } catch (const RtAudioError&) {
        // Closing is best effort; RtAudio's destructor tries again.
    }
}

AudioStatus RtAudioStream::start() {
    try {
        if (!audio_.isStreamRunning()) audio_.startStream();
        return kAudioNoError;
    } catch (const RtAudioError& error) {
        return statusOf(error);
    }
}

AudioStatus RtAudioStream::stop() {
    // The unit's gate already silenced the stream, so there is nothing to
    // drain. Aborting also keeps JACK from cancelling its process thread
    // right after the drain hand-over, while that thread is still busy.
    try {
        if (audio_.isStreamRunning()) audio_.abortStream();
        return kAudioNoError;
    } catch (const RtAudioError& error) {
        return statusOf(error);
    }
}

int RtAudioStream::onIO(void* output, void* input, unsigned frames, double, RtAudioStreamStatus,
                        void* context) {
    auto* self = static_cast<RtAudioStream*>(context);
    auto* samples = static_cast<float*>(self->scope_ == AudioScope::output ? output : input);
    if (!samples) return 0;
    // Non-interleaved: channel c starts c * frames samples in.
    for (unsigned c = 0; c < self->channels_; ++c)
        self->planes_[c] = samples + size_t{c} * frames;
    self->client_->process(std::span(self->planes_.data(), self->channels_), frames,
                           hostTimeNanos());
    return 0;
}

} // namespace kr
