#include "Audio/StreamSender.h"

#include "support/PrintedBy.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

StreamSender::Config relay(std::string url) {
    StreamSender::Config config;
    config.enabled = true;
    config.url = std::move(url);
    config.apiKey = "secret-key-123";
    return config;
}

TEST(StreamSender, RefusesWhatIsNoRelay) {
    auto disabled = relay("https://x");
    disabled.enabled = false;
    auto noChunk = relay("https://x");
    noChunk.chunkMs = 0;
    auto noRing = relay("https://x");
    noRing.ringMs = 0;
    const std::pair<const char*, StreamSender::Config> cases[] = {
        {"disabled", disabled},          {"file transfer", relay("ftp://x")},
        {"capitals", relay("HTTP://x")}, {"not a URL", relay("x y")},
        {"no scheme", relay("x")},       {"empty", relay("")},
        {"chunkMs 0", noChunk},          {"ringMs 0", noRing}};
    for (const auto& [name, config] : cases)
        EXPECT_EQ(StreamSender::create(config, 48000), nullptr) << name;
    EXPECT_EQ(StreamSender::create(relay("https://x"), 0), nullptr);
}

TEST(StreamSender, SizesChunksAndRingFromTheRate) {
    const auto sender = StreamSender::create(relay("https://relay.example/in"), 48000);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->chunkFrames(), 4800);
    EXPECT_EQ(sender->ring()->capacityFrames(), 65536u);
    EXPECT_EQ(StreamSender::create(relay("http://x"), 44100)->chunkFrames(), 4410);

    auto small = relay("http://x");
    small.ringMs = 1;
    small.chunkMs = 1;
    const auto tiny = StreamSender::create(small, 48000);
    EXPECT_EQ(tiny->ring()->capacityFrames(), 2048u);
    EXPECT_EQ(tiny->chunkFrames(), 48);
    EXPECT_EQ(StreamSender::create(small, 8000)->chunkFrames(), 32); // 8 frames: the least chunk
}

TEST(StreamSender, StartLineShowsSizesButNeverTheKey) {
    const auto sender = StreamSender::create(relay("https://relay.example/in"), 48000);
    const auto line = test::printedBy([&] { sender->start(); });
    EXPECT_EQ(line, "stream: started → https://relay.example/in cap=65536f chunk=4800f\n");
    EXPECT_EQ(line.find("secret"), std::string::npos);
}

} // namespace
} // namespace kr
