#include "Audio/StreamSender.h"

#include "Platform/Network/HttpClient.h"
#include "Platform/Queues/SerialQueue.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kr {
namespace {

constexpr double kMaxFrames = 2147483648.0; // 2^31: the ring's 32-bit counters

static_assert(std::endian::native == std::endian::little,
              "chunks go out as little-endian floats, copied as they are");

// Whole frames, at least kMinChunkFrames; an absurd length is held at 2^31.
int64_t chunkFramesFor(int64_t chunkMs, double sampleRate) {
    const double frames = std::trunc(static_cast<double>(chunkMs) * sampleRate / 1000);
    return std::max(static_cast<int64_t>(std::min(frames, kMaxFrames)),
                    StreamSender::kMinChunkFrames);
}

// At least two chunks, so that a chunk always fits and one can be drained
// while the next is written.
uint32_t capacityFor(int64_t ringMs, double sampleRate, int64_t chunkFrames) {
    const auto twoChunks =
        static_cast<uint64_t>(std::min(2 * static_cast<double>(chunkFrames), kMaxFrames));
    return std::max(RelayRing::capacityFor(static_cast<double>(ringMs), sampleRate),
                    static_cast<uint32_t>(std::bit_ceil(twoChunks)));
}

} // namespace

StreamSender::Mode StreamSender::modeFrom(std::string_view text) {
    if (text == "opus") return Mode::opus;
    if (text == "mp3") return Mode::mp3;
    return Mode::raw;
}

std::unique_ptr<StreamSender> StreamSender::create(const Config& config, double sampleRate) {
    return make(config, sampleRate, nullptr);
}

std::unique_ptr<StreamSender> StreamSender::create(const Config& config, double sampleRate,
                                                   TaskQueue& drainQueue) {
    return make(config, sampleRate, &drainQueue);
}

std::unique_ptr<StreamSender> StreamSender::make(const Config& config, double sampleRate,
                                                 TaskQueue* drainQueue) {
    if (!config.enabled || config.chunkMs < 1 || config.ringMs < 1 || !std::isfinite(sampleRate) ||
        !(sampleRate > 0))
        return nullptr;
    auto url = Url::parse(config.url);
    if (!url || !url->scheme().starts_with("http")) return nullptr;
    return std::unique_ptr<StreamSender>(
        new StreamSender(config, std::move(*url), sampleRate, drainQueue));
}

StreamSender::StreamSender(const Config& config, Url url, double sampleRate, TaskQueue* drainQueue)
    : url_(std::move(url)), apiKey_(config.apiKey), mode_(config.mode), sampleRate_(sampleRate),
      chunkMs_(config.chunkMs), chunkFrames_(chunkFramesFor(config.chunkMs, sampleRate)),
      ring_(std::make_shared<RelayRing>(capacityFor(config.ringMs, sampleRate, chunkFrames_))),
      stage_(2 * static_cast<size_t>(chunkFrames_)),
      http_(std::make_unique<HttpClient>("korvalin.stream.post")),
      ownQueue_(drainQueue ? nullptr : std::make_unique<SerialQueue>(std::string(kDrainQueueName))),
      drainQueue_(drainQueue ? *drainQueue : *ownQueue_) {
}

StreamSender::~StreamSender() {
    drainTimer_.cancel();
    if (ownQueue_) ownQueue_->stop();
    http_.reset(); // waits for the posts in flight, whose completions count here
}

int64_t StreamSender::drainPeriodMs() const {
    const auto chunkMs =
        static_cast<int64_t>(static_cast<double>(chunkFrames_) / sampleRate_ * 1000);
    return std::max(chunkMs, kMinDrainPeriodMs);
}

void StreamSender::start() {
    drainTimer_.cancel();
    drainTimer_ =
        drainQueue_.repeat(std::chrono::milliseconds(drainPeriodMs()), [this] { drainOnce(); });
    std::printf("stream: started → %s cap=%uf chunk=%lldf\n", url_.shown().c_str(),
                ring_->capacityFrames(), static_cast<long long>(chunkFrames_));
    std::fflush(stdout);
}

void StreamSender::drainOnce() {
    const auto frames = static_cast<uint32_t>(chunkFrames_);
    for (;;) {
        const uint32_t tail = ring_->tail();
        const uint32_t unread = ring_->head() - tail;
        // More than the ring holds: a write is under way; the next tick takes it.
        if (unread < frames || unread > ring_->capacityFrames()) return;
        // A failed commit means the writer gave up frames under the copy: that
        // copy is dropped and the next round starts from the new oldest frame.
        if (ring_->drainChunk(stage_, frames)) post();
    }
}

void StreamSender::post() {
    HttpClient::Request request;
    request.url = url_.text();
    request.headers = {"Content-Type: audio/mpeg", "Expect:"};
    if (!apiKey_.empty()) request.headers.push_back("X-API-Key: " + apiKey_);
    request.body.resize(stage_.size() * sizeof(float));
    std::memcpy(request.body.data(), stage_.data(), request.body.size());
    request.timeout = std::chrono::seconds(60);
    // Past the request's own timeout a longer stall limit changes nothing.
    request.stallTimeout = std::min(std::chrono::milliseconds(chunkMs_) * 3, request.timeout);
    http_->post(std::move(request), [this](const HttpClient::Result& result) {
        const bool sent = result && *result >= 200 && *result <= 299;
        (sent ? sentChunks_ : httpErrors_).fetch_add(1, std::memory_order_relaxed);
    });
}

} // namespace kr
