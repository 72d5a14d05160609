#pragma once

#include "Audio/RelayRing.h"
#include "Platform/Network/Url.h"
#include "Platform/Queues/CancelToken.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

class HttpClient;
class SerialQueue;
class TaskQueue;

// The HTTP relay sender: the program's final output, while it plays, posted
// chunk by chunk to a relay the user chose. The render writes into its relay
// ring (the engine holds the ring, never the sender); a timer on the drain
// queue cuts the ring into chunks and posts each without waiting for the
// answer, which is only counted.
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
    static constexpr int64_t kMinDrainPeriodMs = 20;
    static constexpr std::string_view kDrainQueueName = "korvalin.stream.drain";

    // "opus" and "mp3" name their modes; any other text is raw.
    static Mode modeFrom(std::string_view text);

    // Nothing unless the relay is enabled, the URL parses and its scheme as
    // written begins "http", chunkMs and ringMs are at least 1 and the rate is
    // finite and positive. The drain runs on a queue of its own, or on the one
    // given (which must outlive the sender).
    static std::unique_ptr<StreamSender> create(const Config& config, double sampleRate);
    static std::unique_ptr<StreamSender> create(const Config& config, double sampleRate,
                                                TaskQueue& drainQueue);

    // Stops the drain and waits for the posts in flight.
    ~StreamSender();
    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;

    // Starts the drain timer and prints the start line.
    void start();

    const std::string& url() const { return url_.text(); }
    Mode mode() const { return mode_; }
    int64_t chunkFrames() const { return chunkFrames_; }
    double sampleRate() const { return sampleRate_; }
    int64_t drainPeriodMs() const;
    // For the engine's setRelayRing().
    const std::shared_ptr<RelayRing>& ring() const { return ring_; }
    // Chunks answered 2xx; chunks that failed or had any other answer.
    uint64_t sentChunks() const { return sentChunks_.load(std::memory_order_relaxed); }
    uint64_t httpErrors() const { return httpErrors_.load(std::memory_order_relaxed); }

private:
    static std::unique_ptr<StreamSender> make(const Config& config, double sampleRate,
                                              TaskQueue* drainQueue);
    StreamSender(const Config& config, Url url, double sampleRate, TaskQueue* drainQueue);

    // On the drain queue: every whole chunk waiting, oldest first.
    void drainOnce();
    void post();

    Url url_;
    std::string apiKey_;
    Mode mode_;
    double sampleRate_;
    int64_t chunkMs_;
    int64_t chunkFrames_;
    std::shared_ptr<RelayRing> ring_;
    std::vector<float> stage_;
    std::atomic<uint64_t> sentChunks_{0};
    std::atomic<uint64_t> httpErrors_{0};
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<SerialQueue> ownQueue_;
    TaskQueue& drainQueue_;
    CancelToken drainTimer_;
};

} // namespace kr
