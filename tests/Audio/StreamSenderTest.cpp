#include "Audio/StreamSender.h"

#include "Platform/Queues/ManualMainQueue.h"
#include "support/Eventually.h"
#include "support/HttpTestServer.h"
#include "support/PrintedBy.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <map>

namespace kr {
namespace {

using namespace std::chrono_literals;
using Answer = test::HttpTestServer::Answer;

constexpr const char* kKey = "secret-key-123";

StreamSender::Config relayTo(std::string url, int64_t chunkMs = 100, int64_t ringMs = 1000) {
    return {.enabled = true,
            .url = std::move(url),
            .apiKey = kKey,
            .mode = StreamSender::Mode::raw,
            .chunkMs = chunkMs,
            .ringMs = ringMs};
}

// Writes frames numbered from `first` (left n, right −n) as the render does,
// in blocks of 256.
void writeRamp(RelayRing& ring, uint32_t first, uint32_t frames) {
    std::vector<float> left(256), right(256);
    for (uint32_t done = 0; done < frames; done += 256) {
        const uint32_t block = std::min(256u, frames - done);
        for (uint32_t k = 0; k < block; ++k) {
            left[k] = static_cast<float>(first + done + k);
            right[k] = -left[k];
        }
        ring.write(left.data(), right.data(), block);
    }
}

std::vector<float> floatsOf(const std::string& body) {
    std::vector<float> samples(body.size() / sizeof(float));
    std::memcpy(samples.data(), body.data(), samples.size() * sizeof(float));
    return samples;
}

// A started sender whose drain runs on a manual queue, posting to a test server.
struct Relay {
    explicit Relay(StreamSender::Config config, double rate = 48000) {
        sender = StreamSender::create(config, rate, queue);
        if (sender) test::printedBy([&] { sender->start(); });
    }
    // Lets one drain period pass.
    void tick() { queue.advance(std::chrono::milliseconds(sender->drainPeriodMs())); }
    bool answered(uint64_t chunks) {
        return test::eventually(
            [&] { return sender->sentChunks() + sender->httpErrors() == chunks; });
    }

    ManualMainQueue queue;
    std::unique_ptr<StreamSender> sender;
};

TEST(StreamSender, RefusesWhatIsNoRelay) {
    auto disabled = relayTo("https://x");
    disabled.enabled = false;
    const std::pair<const char*, StreamSender::Config> cases[] = {
        {"disabled", disabled},
        {"file transfer", relayTo("ftp://x")},
        {"capitals", relayTo("HTTP://x")},
        {"secure in capitals", relayTo("HTTPS://x")},
        {"not a URL", relayTo("x y")},
        {"no scheme", relayTo("x")},
        {"empty", relayTo("")},
        {"chunkMs 0", relayTo("https://x", 0)},
        {"ringMs 0", relayTo("https://x", 100, 0)},
        {"chunkMs negative", relayTo("https://x", -100)}};
    for (const auto& [name, config] : cases)
        EXPECT_EQ(StreamSender::create(config, 48000), nullptr) << name;
    for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()})
        EXPECT_EQ(StreamSender::create(relayTo("https://x"), rate), nullptr) << rate;
    EXPECT_NE(StreamSender::create(relayTo("https://x"), 48000), nullptr);
}

TEST(StreamSender, SizesChunksRingAndPeriodFromTheRate) {
    const struct {
        int64_t chunkMs, ringMs;
        double rate;
        int64_t chunk;
        uint32_t capacity;
        int64_t periodMs;
    } cases[] = {
        {100, 1000, 48000, 4800, 65536, 100},
        {100, 1000, 44100, 4410, 65536, 100},
        {10, 1, 48000, 480, 2048, 20},
        {1, 1, 8000, 32, 2048, 20}, // 8 frames: the least chunk
        // A chunk longer than the ring: the ring still holds two.
        {1000, 100, 48000, 48000, 131072, 1000},
    };
    for (const auto& c : cases) {
        const auto sender = StreamSender::create(relayTo("http://x", c.chunkMs, c.ringMs), c.rate);
        ASSERT_TRUE(sender);
        EXPECT_EQ(sender->chunkFrames(), c.chunk) << c.chunkMs;
        EXPECT_EQ(sender->ring()->capacityFrames(), c.capacity) << c.chunkMs;
        EXPECT_EQ(sender->drainPeriodMs(), c.periodMs) << c.chunkMs;
    }
}

TEST(StreamSender, StartLineShowsSizesButNoSecret) {
    const std::string url = "http://user:pa55@127.0.0.1:8080/ingest?token=s3cr3t#f";
    const auto sender = StreamSender::create(relayTo(url), 48000);
    const auto line = test::printedBy([&] { sender->start(); });
    EXPECT_EQ(line, "stream: started → http://127.0.0.1:8080/ingest cap=65536f chunk=4800f\n");
    for (const char* secret : {"pa55", "s3cr3t", kKey})
        EXPECT_EQ(line.find(secret), std::string::npos) << secret;
}

// Written as the render writes, the audio arrives whole, sample by sample,
// across chunks and ring wraps, although chunks are shorter than a period.
TEST(StreamSender, PostsEveryFrameOfARamp) {
    test::HttpTestServer server;
    Relay relay(relayTo(server.url(), 10));
    auto& ring = *relay.sender->ring();
    uint32_t written = 0;
    // Each period's posts are answered before the next: a hundred posts in
    // flight at once outlast the stall limit on a loaded machine.
    for (int tick = 1; tick <= 100; ++tick) { // 2 s
        writeRamp(ring, written, 48 * 20 * tick - written);
        written = 48 * 20 * tick;
        relay.tick();
        ASSERT_TRUE(relay.answered(written / 480)) << tick;
    }
    const uint64_t chunks = written / 480;
    EXPECT_EQ(relay.sender->sentChunks(), chunks);
    EXPECT_EQ(ring.droppedFrames(), 0u);

    // Posts in flight together may arrive in any order: put them by their
    // first frame, then the frames must run on without a gap.
    std::map<float, std::vector<float>> bodies;
    for (const auto& request : server.requests()) {
        ASSERT_EQ(request.body.size(), 480u * 8);
        auto samples = floatsOf(request.body);
        bodies.emplace(samples[0], std::move(samples));
    }
    ASSERT_EQ(bodies.size(), chunks);
    float frame = 0;
    for (const auto& [first, samples] : bodies)
        for (size_t k = 0; k < samples.size(); k += 2, ++frame) {
            ASSERT_EQ(samples[k], frame);
            ASSERT_EQ(samples[k + 1], -frame);
        }
}

TEST(StreamSender, SendsTheSameRequestInEveryMode) {
    test::HttpTestServer server;
    std::vector<std::vector<std::pair<std::string, std::string>>> headers;
    for (const auto mode :
         {StreamSender::Mode::raw, StreamSender::Mode::opus, StreamSender::Mode::mp3}) {
        // Over 1 MiB, where libcurl would otherwise ask "Expect: 100-continue".
        auto config = relayTo(server.url(), 3000);
        config.mode = mode;
        Relay relay(config);
        writeRamp(*relay.sender->ring(), 0, 144000);
        relay.tick();
        ASSERT_TRUE(relay.answered(1));
        const auto request = server.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/ingest");
        EXPECT_EQ(request.body.size(), 144000u * 8);
        EXPECT_EQ(*request.header("Content-Type"), "audio/mpeg");
        EXPECT_EQ(*request.header("X-API-Key"), kKey);
        EXPECT_EQ(request.header("Expect"), nullptr);
        headers.push_back(request.headers);
    }
    EXPECT_EQ(headers[1], headers[0]);
    EXPECT_EQ(headers[2], headers[0]);

    auto keyless = relayTo(server.url());
    keyless.apiKey.clear();
    Relay relay(keyless);
    writeRamp(*relay.sender->ring(), 0, 4800);
    relay.tick();
    ASSERT_TRUE(relay.answered(1));
    EXPECT_EQ(server.requests().back().header("X-API-Key"), nullptr);
    EXPECT_EQ(server.requests().back().body.size(), 38400u);
}

// Whatever the relay does, every chunk leaves the ring, so the render never
// loses audio to a full ring; a failed post is counted, never retried.
TEST(StreamSender, CountsEveryAnswerAndKeepsDraining) {
    const struct {
        const char* name;
        Answer answer;
        int status;
        bool sent;
    } cases[] = {
        {"204", Answer::status, 204, true},  {"200", Answer::status, 200, true},
        {"404", Answer::status, 404, false}, {"500", Answer::status, 500, false},
        {"302", Answer::status, 302, false}, {"garbage", Answer::garbage, 0, false},
        {"closes", Answer::close, 0, false}, {"never answers", Answer::none, 0, false},
    };
    for (const auto& c : cases) {
        test::HttpTestServer server;
        server.answer(c.answer, c.status);
        Relay relay(relayTo(server.url(), 10));
        for (int tick = 0; tick < 3; ++tick) {
            writeRamp(*relay.sender->ring(), 0, 960);
            relay.tick();
        }
        EXPECT_EQ(relay.sender->ring()->head(), relay.sender->ring()->tail()) << c.name;
        ASSERT_TRUE(relay.answered(6)) << c.name;
        EXPECT_EQ(relay.sender->sentChunks(), c.sent ? 6u : 0u) << c.name;
        EXPECT_EQ(server.requestCount(), 6u) << c.name << ": no retry";
        EXPECT_EQ(relay.sender->ring()->droppedFrames(), 0u) << c.name;
    }
}

TEST(StreamSender, ARefusingRelayCountsErrors) {
    std::string url;
    {
        test::HttpTestServer gone;
        url = gone.url();
    }
    Relay relay(relayTo(url, 10));
    writeRamp(*relay.sender->ring(), 0, 960);
    relay.tick();
    ASSERT_TRUE(relay.answered(2));
    EXPECT_EQ(relay.sender->httpErrors(), 2u);
}

TEST(StreamSender, ASlowRelayDoesNotHoldBackTheNextPosts) {
    test::HttpTestServer server;
    server.holdAnswers();
    Relay relay(relayTo(server.url(), 10));
    for (int tick = 0; tick < 3; ++tick) {
        writeRamp(*relay.sender->ring(), 0, 480);
        relay.tick();
    }
    // All three arrive while the first still waits for its answer.
    ASSERT_TRUE(test::eventually([&] { return server.requestCount() == 3; }));
    EXPECT_EQ(relay.sender->sentChunks(), 0u);
    server.releaseAnswers();
    ASSERT_TRUE(relay.answered(3));
    EXPECT_EQ(relay.sender->sentChunks(), 3u);
}

} // namespace
} // namespace kr
