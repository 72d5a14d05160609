#include "KorvalinStream/VXHostClock.h"
#include "KorvalinStream/VXStreamCodec.h"
#include "support/Eventually.h"
#include "support/InProcessSender.h"
#include "support/ScopedEnv.h"
#include "support/StreamPeer.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace kr {
namespace {

using namespace std::chrono_literals;
using test::KrStreamProcess;
using test::StreamPeer;
using Bytes = StreamPeer::Bytes;
using Clock = StreamPeer::Clock;
using Reach = LocalNetworkDestination::Reach;

constexpr uint8_t helloType = 0x01;
constexpr uint8_t audioType = 0x02;
constexpr uint8_t pongType = 0x12;

Bytes subFrame(bool probe = false) {
    VXStream::Sub sub{.app = "kerfin", .an = "Kerfin", .dev = "Desk"};
    if (probe) sub.probe = true;
    return VXStreamCodec::encodeSub(sub);
}

// On a port the system picks as the sender binds; KrStreamProcess::port() tells it.
KrStreamProcess startSender(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"send",   "--app", "korvalin-mac",
                                       "--port", "0",     "--no-bonjour"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return KrStreamProcess(arguments);
}

using Counts = std::map<uint8_t, int>;

// Reads frames until `limit` and counts them by type.
Counts countFrames(StreamPeer& peer, Clock::duration limit) {
    Counts counts;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const auto frame = peer.readFrame(deadline - Clock::now());
        if (!frame) break;
        ++counts[test::frameType(*frame)];
    }
    return counts;
}

// Reads frames until the counts satisfy `done` or the stream ends.
Counts countFramesUntil(StreamPeer& peer, const std::function<bool(Counts&)>& done) {
    Counts counts;
    while (!done(counts)) {
        const auto frame = peer.readFrame(test::kHangLimit);
        if (!frame) break;
        ++counts[test::frameType(*frame)];
    }
    return counts;
}

// Reads frames until the stream ends.
Counts countFramesToTheEnd(StreamPeer& peer) {
    return countFramesUntil(peer, [](Counts&) { return false; });
}

auto moreAudioThan(int count) {
    return [count](Counts& counts) { return counts[audioType] > count; };
}

TEST(LocalNetworkSockets, APeerWithoutASubGetsControlFramesAndIsClosedAfter5s) {
    auto sender = startSender();
    ASSERT_TRUE(sender.ready()) << sender.output();
    const auto port = sender.port();
    StreamPeer quiet(port);
    const auto accepted = Clock::now();
    StreamPeer listening(port);
    listening.write(subFrame());

    const auto hello = quiet.readFrame();
    ASSERT_TRUE(hello);
    EXPECT_EQ(test::frameType(*hello), helloType);
    const auto counts = countFramesToTheEnd(quiet);
    const auto closedAfter = std::chrono::duration<double>(Clock::now() - accepted).count();
    EXPECT_TRUE(quiet.ended());
    EXPECT_EQ(counts.count(audioType), 0u);
    // A lower bound only, which load cannot break; the exact moment is checked
    // on a manual clock in the destination's own tests.
    EXPECT_GE(closedAfter, 5.0);
    // The identified peer on the same sender kept its audio all along.
    EXPECT_GT(countFramesUntil(listening, moreAudioThan(5))[audioType], 5);
    EXPECT_FALSE(listening.ended());
}

TEST(LocalNetworkSockets, SixteenConnectionsAreServedAndTheSeventeenthIsClosedUnheard) {
    auto sender = startSender();
    ASSERT_TRUE(sender.ready()) << sender.output();
    const auto port = sender.port();
    std::vector<std::unique_ptr<StreamPeer>> peers;
    for (int i = 0; i < 16; ++i) {
        peers.push_back(std::make_unique<StreamPeer>(port));
        peers.back()->write(subFrame());
        const auto hello = peers.back()->readFrame();
        ASSERT_TRUE(hello) << "peer " << i;
        EXPECT_EQ(test::frameType(*hello), helloType);
    }
    StreamPeer extra(port);
    EXPECT_FALSE(extra.readFrame(test::kHangLimit));
    EXPECT_TRUE(extra.ended()) << "the seventeenth sees an end, and no byte";

    peers[5]->close();
    // The sender notices the close on its next read; then a place is free.
    std::optional<Bytes> hello;
    // Until then a newcomer is closed unheard, which ends its read.
    for (auto deadline = Clock::now() + test::kHangLimit; !hello && Clock::now() < deadline;) {
        StreamPeer again(port);
        hello = again.readFrame(test::kHangLimit);
    }
    ASSERT_TRUE(hello);
    EXPECT_EQ(test::frameType(*hello), helloType);
}

TEST(LocalNetworkSockets, BadLengthsAndGarbageCloseOnlyThatConnection) {
    auto sender = startSender();
    ASSERT_TRUE(sender.ready()) << sender.output();
    const auto port = sender.port();

    StreamPeer fits(port);
    fits.write(subFrame());
    Bytes largest{0x00, 0x00, 0x10, 0x00, 0x4B, 0x52, 0x01, 0x7F};
// GCC 12 at -O3: a false -Warray-bounds as the vector grows
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
    largest.resize(4100, 0x55);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    fits.write(largest);

    for (const Bytes& prefix : {Bytes{0x00, 0x00, 0x10, 0x01}, Bytes{0x00, 0x00, 0x00, 0x03}}) {
        StreamPeer bad(port);
        bad.write(subFrame());
        bad.write(prefix);
        countFramesToTheEnd(bad);
        EXPECT_TRUE(bad.ended());
    }
    // Seeded garbage, and a frame cut short by the peer's close.
    std::mt19937 random(7);
    Bytes garbage(65536);
    for (auto& byte : garbage)
        byte = static_cast<uint8_t>(random());
    const auto sub = subFrame();
    for (const Bytes& bytes : {garbage, Bytes(sub.begin(), sub.end() - 3)}) {
        StreamPeer bad(port);
        bad.write(bytes);
        bad.close();
    }
    EXPECT_GT(countFramesUntil(fits, moreAudioThan(5))[audioType], 5);
    EXPECT_FALSE(fits.ended());
}

TEST(LocalNetworkSockets, TheEndOfTheBroadcastSendsEveryPeerTheByeAndCloses) {
    auto sender = startSender({"--seconds", "1.5"});
    ASSERT_TRUE(sender.ready()) << sender.output();
    const auto port = sender.port();
    std::vector<std::unique_ptr<StreamPeer>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<StreamPeer>(port));
        if (i < 2) peers.back()->write(subFrame());
    }
    for (auto& peer : peers) {
        std::optional<Bytes> last;
        while (auto frame = peer->readFrame(test::kHangLimit))
            last = frame;
        ASSERT_TRUE(peer->ended());
        ASSERT_TRUE(last);
        EXPECT_EQ(*last, (Bytes{0x00, 0x00, 0x00, 0x04, 0x4B, 0x52, 0x01, 0x04}));
    }
    EXPECT_EQ(sender.process().waitForExit(test::kHangLimit), 0);
}

using test::InProcessSender;

bool waitForListeners(InProcessSender& rig, size_t count) {
    return rig.waitFor([count](const auto& s) { return s.listeners.size() == count; })
               .listeners.size() == count;
}

TEST(LocalNetworkSockets, APausedBroadcastGreetsWithHelloAndPaused) {
    InProcessSender rig;
    rig.sender->start();
    rig.sender->pause();
    StreamPeer peer(rig.port());
    const auto hello = peer.readFrame();
    const auto paused = peer.readFrame();
    ASSERT_TRUE(hello && paused);
    EXPECT_EQ(test::frameType(*hello), helloType);
    EXPECT_EQ(*paused, VXStreamCodec::encodeState(VXStream::StreamState::paused));
}

// Stopped while paused, with the greeting's state frame and a pause's still
// on their way: the bye is the last frame, for a listener and an unidentified peer.
TEST(LocalNetworkSockets, AStopAfterAPauseEndsEveryStreamWithTheBye) {
    InProcessSender rig;
    rig.sender->start();
    StreamPeer listener(rig.port());
    listener.write(subFrame());
    ASSERT_TRUE(waitForListeners(rig, 1));
    StreamPeer peer(rig.port());
    ASSERT_TRUE(peer.readFrame()) << "the hello: the peer is ready";
    rig.sender->pause();
    rig.sender->stop();
    for (StreamPeer* reader : {&listener, &peer}) {
        Bytes received;
        while (auto frame = reader->readFrame(test::kHangLimit))
            received.insert(received.end(), frame->begin(), frame->end());
        ASSERT_TRUE(reader->ended());
        ASSERT_GE(received.size(), 8u);
        EXPECT_EQ(Bytes(received.end() - 8, received.end()),
                  (Bytes{0x00, 0x00, 0x00, 0x04, 0x4B, 0x52, 0x01, 0x04}));
    }
}

TEST(LocalNetworkSockets, AProbeIsNeverListedAndNeverGetsAudio) {
    InProcessSender rig;
    rig.sender->start();
    StreamPeer probe(rig.port());
    probe.write(subFrame(true));
    StreamPeer listener(rig.port());
    listener.write(subFrame());
    ASSERT_TRUE(waitForListeners(rig, 1));
    const auto audio = VXStreamCodec::encodeAudio(
        {.codec = 1, .channels = 2, .frames = 480, .sampleIndex = 0}, nullptr);
    for (int i = 0; i < 5; ++i)
        rig.send(audio, true);
    const auto status = rig.status();
    ASSERT_EQ(status.listeners.size(), 1u);
    EXPECT_EQ(status.listeners[0], (VXStreamListener{"kerfin", "Kerfin", "Desk", true, "local"}));
    EXPECT_EQ(countFramesUntil(listener, moreAudioThan(4))[audioType], 5);
    // Whatever audio the probe were wrongly sent has been sent by now; the
    // window only lets it arrive, and load can only make it miss a fault.
    EXPECT_EQ(countFrames(probe, 300ms).count(audioType), 0u);
}

// A peer that stops reading fills the socket; the destination keeps the newest
// 50 audio frames, keeps control frames in place, still answers pings, and the
// stream stays frame-aligned when the peer reads again.
TEST(LocalNetworkSockets, APeerThatStopsReadingKeepsAFrameAlignedStream) {
    // The stream's clock stands still: the destination's limit on a stalled
    // write is not what this tests.
    VXHostClock::ScopedTestSource stopped([start = VXHostClock::nowNs()] { return start; });
    InProcessSender rig;
    rig.sender->start();
    rig.sender->pause(); // only the frames this test sends
    StreamPeer peer(rig.port(), 4096);
    peer.write(subFrame());
    ASSERT_TRUE(waitForListeners(rig, 1));

    // 64 KB audio frames, all in one turn of the sender's queue: the first
    // write cannot end before the turn does, so the backlog overflows, and the
    // peer reads again right after. The kernel drops a connection whose peer
    // has taken nothing for 5 s, which sending a frame per turn outlasted on a
    // busy machine.
    std::vector<float> samples(2 * VXStreamCodec::maxAudioFrames, 0.25f);
    constexpr uint64_t beforeLive = VXStream::subscriberQueueFrames + 2;
    std::vector<Bytes> encoded;
    for (uint64_t i = 0; i < beforeLive + 30; ++i)
        encoded.push_back(VXStreamCodec::encodeAudio(
            {.codec = 1, .channels = 2, .frames = VXStreamCodec::maxAudioFrames, .sampleIndex = i},
            samples.data()));
    const auto live = VXStreamCodec::encodeState(VXStream::StreamState::live);
    rig.queue->sync([&] {
        for (uint64_t i = 0; i < encoded.size(); ++i) {
            if (i == beforeLive) rig.destination->send(live, false);
            rig.destination->send(encoded[i], true);
        }
    });
    const auto drops = rig.status().queueDrops;
    EXPECT_GE(drops, 30);
    peer.write(VXStreamCodec::encodePing(4242));

    // Up to the newest audio frame and the pong, which are sent last.
    std::vector<Bytes> frames;
    const auto& newest = encoded.back();
    bool newestCame = false, pongCame = false;
    while (!(newestCame && pongCame)) {
        auto frame = peer.readFrame(test::kHangLimit);
        if (!frame) break;
        newestCame = newestCame || *frame == newest;
        pongCame = pongCame || test::frameType(*frame) == pongType;
        frames.push_back(std::move(*frame));
    }
    EXPECT_FALSE(peer.ended());
    int pongs = 0;
    int audioAfterLive = -1;
    uint64_t lastIndex = 0;
    for (const auto& frame : frames) {
        const auto parsed = VXStreamCodec::parse(std::span(frame).subspan(4));
        ASSERT_TRUE(parsed) << "every frame whole";
        if (const auto* pong = std::get_if<VXStreamFrame::Pong>(&parsed->value)) {
            EXPECT_EQ(pong->t1, 4242u);
            EXPECT_LE(pong->t2, pong->t3);
            ++pongs;
        } else if (frame == live) {
            audioAfterLive = 0;
        } else if (const auto* a = std::get_if<VXStreamFrame::Audio>(&parsed->value)) {
            EXPECT_GE(a->header.sampleIndex, lastIndex);
            lastIndex = a->header.sampleIndex;
            if (audioAfterLive >= 0) ++audioAfterLive;
        }
    }
    EXPECT_EQ(pongs, 1);
    EXPECT_EQ(audioAfterLive, 30) << "the state frame kept its place in the backlog";
    EXPECT_EQ(lastIndex, encoded.size() - 1);
}

TEST(LocalNetworkSockets, WithoutAnAvahiDaemonTheBroadcastStaysOnThisDevice) {
    test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvalin-test-bus");
    InProcessSender rig(Reach::nearby);
    rig.sender->start();
    rig.waitFor([](const auto& s) { return s.nearbyFailure.has_value(); });
    const auto line = rig.sender->status().line();
    EXPECT_EQ(line, "BROADCASTING \u00b7 NO ONE LISTENING \u00b7 THIS DEVICE ONLY \u2014 AVAHI "
                    "DAEMON NOT RUNNING");
    EXPECT_EQ(rig.status().nearbyFailure, "Avahi daemon not running");
    StreamPeer peer(rig.port());
    const auto hello = peer.readFrame();
    ASSERT_TRUE(hello);
    EXPECT_EQ(test::frameType(*hello), helloType);
}

TEST(LocalNetworkSockets, TotalsSurviveStopAndStart) {
    InProcessSender rig;
    rig.sender->start();
    StreamPeer peer(rig.port());
    peer.write(subFrame());
    ASSERT_TRUE(peer.readFrame());
    ASSERT_TRUE(waitForListeners(rig, 1));
    // Lets some audio flow too; the hello alone already counts.
    std::this_thread::sleep_for(100ms);
    rig.sender->stop();
    const auto afterStop = rig.status().bytesSent;
    EXPECT_GT(afterStop, 0);
    rig.sender->start();
    EXPECT_EQ(rig.status().bytesSent, afterStop);
}

} // namespace
} // namespace kr
