#pragma once

#include "Audio/RelayRing.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kr {

// The HTTP relay sender: the program's final output, while it plays, posted
// chunk by chunk to a relay the user chose. The render writes into its relay
// ring (the engine holds the ring, never the sender); draining the ring and
// posting come later.
class StreamSender {
public:
    enum class Mode { raw, opus, mp3 };

    struct Config {
        bool enabled = false;
        std::string url{};
        std::string apiKey{}; // sent only as a request header, never printed
        Mode mode = Mode::raw;
        int64_t chunkMs = 100;
        int64_t ringMs = 1000;
    };

    static constexpr int64_t kMinChunkFrames = 32;

    // Nothing unless the relay is enabled, the URL has a scheme beginning
    // "http" (case-sensitive), and chunkMs and ringMs are at least 1.
    static std::unique_ptr<StreamSender> create(const Config& config, double sampleRate);

    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;

    // Prints the start line; posts nothing yet.
    void start();

    const std::string& url() const { return url_; }
    Mode mode() const { return mode_; }
    int64_t chunkFrames() const { return chunkFrames_; }
    double sampleRate() const { return sampleRate_; }
    // For the engine's setRelayRing().
    const std::shared_ptr<RelayRing>& ring() const { return ring_; }

private:
    StreamSender(const Config& config, double sampleRate);

    std::string url_;
    std::string apiKey_;
    Mode mode_;
    double sampleRate_;
    int64_t chunkFrames_;
    std::shared_ptr<RelayRing> ring_;
};

} // namespace kr
