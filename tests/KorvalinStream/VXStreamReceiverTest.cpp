/*
 * Tests the receiver's connection handling and its audio source node without real sockets or
 * waiting. A rig joins a manual queue, a host clock read from that queue and a fake network, so
 * advancing the queue moves timers and timestamps together. Tests start the receiver, report
 * connection states and deliver encoded frames, then check status, counters, sent frames and the
 * times of new connections. Nothing can be reported or delivered before start() has made a
 * connection, and audio counts only after an accepted hello. The source node tests skip the
 * connection and feed the receiver's timeline directly.
 */
#include "KorvalinStream/VXStreamReceiver.h"

#include "KorvalinStream/VXHostClock.h"
#include "KorvalinStream/VXStreamCodec.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "StationHello.h"
#include "support/AllocationCounter.h"
#include "support/FakeTCPNetwork.h"
#include "support/SeededRandom.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <variant>

namespace kr {
namespace {

using namespace std::chrono_literals;
using Status = VXStreamReceiver::Status;
using Bytes = std::vector<uint8_t>;
using test::stationHello;

const VXStream::Sub listener{.app = "kerfin", .an = "Kerfin", .dev = "Desk"};
const auto remote = NetworkEndpoint::hostPort("192.168.1.20", 5000);

Bytes helloFrame(const std::string& sid, const std::string& appName = "Korvalin") {
    return VXStreamCodec::encodeHello(stationHello(sid, appName));
}

// Builds one 10 ms stereo block: 480 frames at 48 kHz. The time stamp follows from the sample
// index, multiplied before dividing to keep whole nanoseconds; index 480 gives 480 x 1,000,000 /
// 48 = 10,000,000 ns.
Bytes audioFrame(uint64_t index, float left = 0.5f, float right = 0.25f) {
    std::vector<float> samples;
    for (int i = 0; i < 480; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    const VXStreamAudioHeader header{.codec = 1,
                                     .channels = 2,
                                     .frames = 480,
                                     .sampleIndex = index,
                                     .timeNs = index * 1'000'000 / 48};
    return VXStreamCodec::encodeAudio(header, samples.data());
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A receiver on a manual queue whose clock also drives the host clock (100 s
// at the start), connecting through fake connections.
class ReceiverRig {
public:
    // Initialisation follows the order in which the members are declared, so the queue exists
    // before the clock source that reads it. The main queue is installed before the receiver is
    // built, and the status callback is set before a test can call start(), so the first status
    // change is recorded too.
    explicit ReceiverRig(NetworkEndpoint endpoint = remote,
                         std::optional<std::string> sid = "0a1b2c3d",
                         std::optional<bool> isThisDevice = std::nullopt)
        : queue(std::make_shared<ManualMainQueue>(100s)), clock([this] {
              ++clockReads;
              return static_cast<uint64_t>(queue->now().count());
          }),
          network(std::make_shared<test::FakeTCPNetwork>(*queue)) {
        MainQueue::install(queue.get());
        receiver = std::make_unique<VXStreamReceiver>(
            std::move(endpoint), std::move(sid), isThisDevice,
            VXStreamReceiver::Options{.me = listener}, VXStreamReceiver::Network{queue, network});
        receiver->setOnStatusChange([this](const Status& s) { statuses.push_back(s); });
    }
    // Destroys the receiver while the main queue is still installed and `statuses` still exists.
    // Left to the implicit member order, `statuses` would go first, since it is declared after the
    // receiver whose callback writes to it.
    ~ReceiverRig() {
        receiver.reset();
        MainQueue::install(nullptr);
    }

    // Refers to the newest connection, so it needs an earlier start(), and after a reconnect the
    // same call yields a different object.
    test::FakeTCPConnection& connection() { return *network->connections.back(); }
    size_t connections() const { return network->connections.size(); }
    void start() {
        receiver->start();
        queue->runDue();
    }
    void ready() {
        connection().report(TCPConnection::State::ready());
        queue->runDue();
    }
    // Passing `complete` as true ends the stream. The tests use deliver({}, true) to make the
    // station close the connection without sending anything more.
    void deliver(const Bytes& bytes, bool complete = false) {
        connection().deliver(bytes, complete);
        queue->runDue();
    }
    // A connection that became ready and whose station said hello.
    void connected(const std::string& sid = "0a1b2c3d") {
        ready();
        deliver(helloFrame(sid));
    }
    // Frames of one type that the receiver sent on its current connection.
    int sent(VXStreamFrameType type) {
        int count = 0;
        // A sent frame starts with four length bytes, then 'K', 'R', the version at index 6 and
        // the type at index 7. The size check comes first so that a shorter buffer is not read
        // past its end.
        for (const auto& bytes : connection().sent)
            if (bytes.size() > 7 && bytes[7] == static_cast<uint8_t>(type)) ++count;
        return count;
    }
    // Seconds until the next connection is made, in 5 ms steps.
    double secondsToNextConnection() {
        // Counts connections rather than watching the status, because the status can stay the same
        // across a retry. The 30 s limit ends the loop if no retry comes. The result can be up to
        // one 5 ms step late, which the callers' tolerance of 0.006 s covers.
        const auto before = connections();
        const auto begun = queue->now();
        while (connections() == before && queue->now() - begun < 30s)
            queue->advance(5ms);
        return std::chrono::duration<double>(queue->now() - begun).count();
    }

    std::shared_ptr<ManualMainQueue> queue;
    // Lets a test prove that a call read the host clock: set it to zero, make the call, then look
    // for a count above zero.
    int64_t clockReads = 0;
    VXHostClock::ScopedTestSource clock;
    std::shared_ptr<test::FakeTCPNetwork> network;
    std::unique_ptr<VXStreamReceiver> receiver;
    std::vector<Status> statuses;
};

// The argument matches the number of pings already sent. In the schedule test below, the eighth
// ping goes out at 70 ms, and the interval for 8 puts the ninth at 70 + 250 = 320 ms.
TEST(VXStreamReceiver, PingIntervalIs10msForTheFirstEightThen250ms) {
    EXPECT_EQ(VXStreamReceiver::pingInterval(0), 10'000'000u);
    EXPECT_EQ(VXStreamReceiver::pingInterval(7), 10'000'000u);
    EXPECT_EQ(VXStreamReceiver::pingInterval(8), 250'000'000u);
}

TEST(VXStreamReceiver, StartsOnceSubscribesAndPingsOnItsSchedule) {
    ReceiverRig rig;
    rig.start();
    // A second start() while connecting must not open a second connection.
    rig.start();
    ASSERT_EQ(rig.connections(), 1u);
    EXPECT_EQ(rig.connection().endpoint, remote);
    EXPECT_EQ(rig.receiver->status(), Status::connecting());
    // Only the ready state is reported here, not a hello, so this also shows that subscribing and
    // pinging do not wait for the station to introduce itself.
    rig.ready();
    ASSERT_EQ(rig.sent(VXStreamFrameType::sub), 1);
    // The parser takes a frame without its length prefix, hence the four bytes skipped.
    const auto sub = VXStreamCodec::parse(std::span(rig.connection().sent[0]).subspan(4));
    EXPECT_EQ(std::get<VXStreamFrame::Sub>(sub->value).sub, listener);
    EXPECT_EQ(rig.connection().receiveSizes.at(0), (std::pair<size_t, size_t>(1, 65536)));
    EXPECT_EQ(rig.network->parameters.at(0).connectTimeout, 5s);

    // Pings at once, 10 ... 70 ms, then every 250 ms.
    EXPECT_EQ(rig.sent(VXStreamFrameType::ping), 1);
    // Finds ping times by comparing the count before and after each 1 ms step. The 900 ms window
    // ends before the next ping, due at 1070 ms, and well before silence would drop the
    // connection.
    std::vector<int64_t> pingTimes;
    const auto begun = rig.queue->now();
    for (int step = 0; step < 900; ++step) {
        const int before = rig.sent(VXStreamFrameType::ping);
        rig.queue->advance(1ms);
        if (rig.sent(VXStreamFrameType::ping) > before)
            pingTimes.push_back((rig.queue->now() - begun) / 1ms);
    }
    EXPECT_EQ(pingTimes, (std::vector<int64_t>{10, 20, 30, 40, 50, 60, 70, 320, 570, 820}));

    // A new identity goes out at once on a ready connection, an equal one not.
    rig.receiver->updateMe(listener);
    rig.queue->runDue();
    EXPECT_EQ(rig.sent(VXStreamFrameType::sub), 1);
    auto renamed = listener;
    renamed.dev = "Loft";
    rig.receiver->updateMe(renamed);
    rig.queue->runDue();
    EXPECT_EQ(rig.sent(VXStreamFrameType::sub), 2);
}

TEST(VXStreamReceiver, TheLoopbackAddressesCountAsThisDeviceUnlessToldOtherwise) {
    struct Case {
        NetworkEndpoint endpoint;
        std::optional<bool> isThisDevice;
        bool loopback;
    };
    const std::vector<Case> cases{
        {NetworkEndpoint::hostPort("127.0.0.1", 47485), std::nullopt, true},
        {NetworkEndpoint::hostPort("::1", 47485), std::nullopt, true},
        {NetworkEndpoint::hostPort("127.0.0.2", 47485), std::nullopt, false},
        {remote, std::nullopt, false},
        {NetworkEndpoint::service("Korvalin \u00b7 Studio", "_kr-stream._tcp"), std::nullopt,
         false},
        {NetworkEndpoint::hostPort("127.0.0.1", 47485), false, false},
        {remote, true, true},
    };
    for (const auto& c : cases) {
        // A fresh rig for each case keeps an endpoint or flag from carrying over, and its
        // destructor uninstalls the queue before the next rig installs its own.
        ReceiverRig rig(c.endpoint, "0a1b2c3d", c.isThisDevice);
        rig.start();
        rig.connected();
        EXPECT_EQ(rig.network->parameters.back().includePeerToPeer, !c.loopback);
        ASSERT_TRUE(rig.receiver->info());
        EXPECT_EQ(rig.receiver->info()->isThisDevice, c.loopback);
    }
}

TEST(VXStreamReceiver, RetriesWaitLongerEachTimeAndStartAgainAt1s) {
    ReceiverRig rig;
    rig.start();
    std::vector<double> delays;
    for (int i = 0; i < 6; ++i) {
        rig.connection().report(TCPConnection::State::failed("refused"));
        rig.queue->runDue();
        EXPECT_EQ(rig.receiver->status(), Status::lost());
        delays.push_back(rig.secondsToNextConnection());
    }
    // Each delay is 1.5 times the last, up to 5 s: 1, 1.5, 2.25, 3.375, and then 5.0625 is cut to
    // 5. The sixth value shows that it stays there.
    const std::vector<double> expected{1.0, 1.5, 2.25, 3.375, 5.0, 5.0};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(delays[i], expected[i], 0.006) << i;

    // stop() and start(): the next loss waits 1 s again.
    rig.receiver->stop();
    rig.queue->runDue();
    EXPECT_EQ(rig.receiver->status(), Status::idle());
    rig.start();
    rig.connection().report(TCPConnection::State::failed("refused"));
    rig.queue->runDue();
    EXPECT_NEAR(rig.secondsToNextConnection(), 1.0, 0.006);

    // An accepted hello also starts the delays over; a connect that never gets
    // ready gives up after 5 s.
    rig.connection().report(TCPConnection::State::failed("refused"));
    rig.queue->runDue();
    rig.secondsToNextConnection(); // 1.5 s
    rig.connected();
    rig.deliver({}, true);
    EXPECT_NEAR(rig.secondsToNextConnection(), 1.0, 0.006);
    // The connection made by the line above is never reported ready. It times out after 5 s, and
    // as the second loss since the accepted hello it then waits 1.5 s, so the next connection
    // comes after 6.5 s.
    EXPECT_NEAR(rig.secondsToNextConnection(), 5.0 + 1.5, 0.006);
}

TEST(VXStreamReceiver, AnotherStreamIDIsRefusedAndTheRetryResolvesTheExpectedOne) {
    {
        // The inner block ends this rig before the next one is built. Two rigs alive together
        // would compete for the one installed main queue, and the first destructor to run would
        // remove it for both.
        ReceiverRig rig;
        std::vector<std::string> asked;
        // The resolver answers before it returns, so the receiver must cope with a reply that
        // arrives inside its own call. The new address is then used for the retry instead of the
        // original one.
        rig.receiver->setResolve([&](const std::string& sid, auto reply) {
            asked.push_back(sid);
            reply(NetworkEndpoint::hostPort("192.168.1.30", 6000));
        });
        rig.start();
        // The station's id differs from the expected one. The receiver treats this as a lost
        // connection, counts the mismatch and publishes no station info.
        rig.connected("7f2e3d4c");
        EXPECT_EQ(rig.receiver->status(), Status::lost());
        EXPECT_EQ(rig.receiver->stats().sidMismatches, 1);
        EXPECT_FALSE(rig.receiver->info());
        rig.queue->advance(1s);
        EXPECT_EQ(asked, std::vector<std::string>{"0a1b2c3d"});
        ASSERT_EQ(rig.connections(), 2u);
        EXPECT_EQ(rig.connection().endpoint, NetworkEndpoint::hostPort("192.168.1.30", 6000));
    }

    // Without an expected id, the first accepted id is kept.
    ReceiverRig open(remote, std::nullopt);
    open.start();
    open.connected("0a1b2c3d");
    open.deliver({}, true);
    open.queue->advance(1s);
    // The receiver was given no id, but it adopted the one from the first hello. A different id
    // after the reconnect is therefore a mismatch, and the info from the first station stays in
    // place.
    open.connected("7f2e3d4c");
    EXPECT_EQ(open.receiver->stats().sidMismatches, 1);
    EXPECT_EQ(open.receiver->info()->sid, "0a1b2c3d");
}

TEST(VXStreamReceiver, SilenceDropsTheConnectionUnlessTheStationIsPaused) {
    ReceiverRig rig;
    rig.start();
    rig.connected();
    // The hello is the last thing received. After exactly 2 s the connection still stands, and 100
    // ms later it is gone, so the limit must be passed and not merely reached. The pings still
    // going out do not count as a sign of life.
    rig.queue->advance(2000ms);
    EXPECT_EQ(rig.receiver->stats().silenceDrops, 0);
    rig.queue->advance(100ms);
    EXPECT_EQ(rig.receiver->status(), Status::lost());
    EXPECT_EQ(rig.receiver->stats().silenceDrops, 1);
}

TEST(VXStreamReceiver, APausedStationIsKeptWithoutAudio) {
    ReceiverRig paused;
    paused.start();
    paused.connected();
    paused.deliver(VXStreamCodec::encodeState(VXStream::StreamState::paused));
    // Pongs alone arrive for 5 s, then nothing for 3 s, which is longer than the 2.1 s that lost
    // the connection in the previous test.
    for (int i = 0; i < 5; ++i) {
        paused.queue->advance(1s);
        paused.deliver(VXStreamCodec::encodePong(1, 2, 3));
    }
    paused.queue->advance(3s); // not even pongs: the check is off while paused
    EXPECT_EQ(paused.receiver->status(), Status::paused());
    EXPECT_EQ(paused.receiver->stats().silenceDrops, 0);
    EXPECT_EQ(paused.connections(), 1u);
}

TEST(VXStreamReceiver, FramesBeforeTheHelloAreIgnored) {
    ReceiverRig rig;
    int tapped = 0;
    rig.receiver->setPacketTap(
        [&](const VXStreamAudioHeader&, std::span<const uint8_t>) { ++tapped; });
    rig.start();
    rig.ready();
    // Sends four frames in one delivery. None may change the status, reach the tap or count as a
    // packet, yet their bytes still add to bytesReceived(), which therefore measures traffic and
    // not accepted frames.
    rig.deliver(joined({audioFrame(0), VXStreamCodec::encodeState(VXStream::StreamState::paused),
                        VXStreamCodec::encodePong(1, 2, 3), VXStreamCodec::encodeBye()}));
    EXPECT_EQ(rig.receiver->status(), Status::connecting());
    EXPECT_EQ(tapped, 0);
    EXPECT_EQ(rig.receiver->stats().stream.packets, 0);
    EXPECT_GT(rig.receiver->bytesReceived(), 0);

    // The hello takes effect before the next frame in the same delivery is handled, so audio
    // arriving directly behind it is accepted.
    rig.deliver(joined({helloFrame("0a1b2c3d"), audioFrame(0)}));
    EXPECT_EQ(tapped, 1);
    EXPECT_EQ(rig.receiver->stats().stream.packets, 1);
    EXPECT_EQ(rig.receiver->status().kind, Status::Case::live);
}

TEST(VXStreamReceiver, StateAndByeFramesDriveTheStatusAndEqualStatusesAreToldOnce) {
    ReceiverRig rig;
    std::vector<VXStream::Info> infos;
    rig.receiver->setOnInfoChange([&](const VXStream::Info& info) { infos.push_back(info); });
    rig.start();
    rig.connected();
    rig.deliver(audioFrame(0));
    EXPECT_EQ(rig.receiver->status().kind, Status::Case::live);
    rig.deliver(VXStreamCodec::encodeState(VXStream::StreamState::paused));
    EXPECT_EQ(rig.receiver->status(), Status::paused());
    EXPECT_TRUE(rig.receiver->stats().stream.paused);
    rig.deliver(VXStreamCodec::encodeState(VXStream::StreamState::live));
    // Live again at once: the last packet is still recent.
    EXPECT_EQ(rig.receiver->status().kind, Status::Case::live);
    // The last audio packet is now 1.1 s old, so a live state frame no longer suffices for the
    // live status and the receiver shows connecting until audio returns. The wait stays under the
    // 2 s silence limit, so the connection survives.
    rig.queue->advance(1100ms);
    rig.deliver(VXStreamCodec::encodeState(VXStream::StreamState::live));
    EXPECT_EQ(rig.receiver->status(), Status::connecting());
    rig.deliver(audioFrame(480));
    EXPECT_EQ(rig.receiver->status().kind, Status::Case::live);

    // After a bye the status stays stopped through the loss and the reconnects.
    rig.deliver(VXStreamCodec::encodeBye());
    EXPECT_EQ(rig.receiver->status(), Status::stopped());
    rig.deliver({}, true);
    EXPECT_EQ(rig.receiver->status(), Status::stopped());
    rig.queue->advance(1s);
    EXPECT_EQ(rig.connections(), 2u);
    EXPECT_EQ(rig.receiver->status(), Status::stopped());
    rig.connection().report(TCPConnection::State::failed("refused"));
    // The loss after the bye is the first since the accepted hello and waits 1 s; this failed
    // attempt is the second and waits 1.5 s. That produces the third connection, on which the
    // hello finally replaces the stopped status. It becomes connecting rather than live because no
    // audio has arrived yet.
    rig.queue->advance(1500ms);
    EXPECT_EQ(rig.receiver->status(), Status::stopped());
    rig.connected();
    EXPECT_EQ(rig.receiver->status(), Status::connecting());

    // The callbacks came on the main queue, never twice with one value.
    for (size_t i = 1; i < rig.statuses.size(); ++i)
        EXPECT_NE(rig.statuses[i], rig.statuses[i - 1]) << i;
    ASSERT_FALSE(rig.statuses.empty());
    EXPECT_EQ(rig.statuses.back(), Status::connecting());
    EXPECT_EQ(infos.size(), 1u); // the same station each time
}

// The ping carries local time less the epoch; the pong's t1 is put back on
// the local clock, so the round trip is what passed on it.
TEST(VXStreamReceiver, APongIsTimedOnTheLocalClock) {
    ReceiverRig rig;
    rig.start();
    rig.connected();
    // No time passes after ready(), so the last frame sent is the first ping. The reference points
    // into the list of sent frames, and t1 is copied out before the queue advances, since another
    // send could move that storage.
    const auto& ping = rig.connection().sent.back();
    const auto parsed = VXStreamCodec::parse(std::span(ping).subspan(4));
    const uint64_t t1 = std::get<VXStreamFrame::Ping>(parsed->value).t1;
    // The rig's clock starts at 100 s, so a value below 100,000,000,000 ns shows that the epoch
    // was subtracted.
    EXPECT_LT(t1, uint64_t{100'000'000'000});
    rig.queue->advance(3ms);
    rig.deliver(VXStreamCodec::encodePong(t1, 7'000'000, 7'500'000));
    // 3 ms passed locally, of which the station held the ping for 7.5 - 7.0 = 0.5 ms, leaving a
    // round trip of 2.5 ms. If t1 were not put back on the local clock, the result would be off by
    // the whole epoch.
    EXPECT_EQ(rig.receiver->timeline().clock().bestRTT(), 2'500'000);
}

TEST(VXStreamReceiver, ANewerProtocolStopsTheReceiverWithoutARetry) {
    Bytes newer = VXStreamCodec::encodePing(1);
    // Index 6 is the version byte. The frame is otherwise a valid ping, so only the version can
    // cause the stop.
    newer[6] = 2;
    ReceiverRig rig;
    rig.start();
    rig.ready();
    rig.deliver(newer);
    EXPECT_EQ(rig.receiver->status(),
              Status::incompatible("THE BROADCASTING APP NEEDS AN UPDATE (v2)"));
    // 20 s is far beyond the longest retry delay of 5 s, so a single connection shows that
    // retrying is off, not just slow.
    rig.queue->advance(20s);
    EXPECT_EQ(rig.connections(), 1u);

    // A new start tries again; now the station's name is known.
    rig.start();
    ASSERT_EQ(rig.connections(), 2u);
    EXPECT_EQ(rig.receiver->status(), Status::connecting());
    rig.connected();
    // The hello accepted just before carried the app name, which now appears in capitals in place
    // of the general wording.
    rig.deliver(newer);
    EXPECT_EQ(rig.receiver->status(), Status::incompatible("KORVALIN NEEDS AN UPDATE (v2)"));
}

TEST(VXStreamReceiver, BadBytesLoseTheConnectionAndRetryWithoutAFault) {
    // The length 0x00010001 is 65,537, one more than 65,536. The length counts what follows it:
    // 0x14 is four bytes of magic, version and type plus 16 of payload, and 7 is those four plus
    // three characters. A length of 3 cannot even hold the four fixed bytes.
    const Bytes tooLong{0x00, 0x01, 0x00, 0x01, 'K', 'R', 1, 1};
    Bytes badMagic = helloFrame("0a1b2c3d");
    badMagic[4] = 'X';
    const Bytes shortAudioHeader = joined({{0x00, 0x00, 0x00, 0x14, 'K', 'R', 1, 2}, Bytes(16, 0)});
    const Bytes badJSON = joined({{0x00, 0x00, 0x00, 0x07, 'K', 'R', 1, 1}, {'{', '"', 'x'}});
    const Bytes shortLength{0x00, 0x00, 0x00, 0x03, 'K', 'R', 1};
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases{{"length 65,537", tooLong},
                                  {"bad magic", badMagic},
                                  {"an audio header cut short", shortAudioHeader},
                                  {"a hello that is not JSON", badJSON},
                                  {"a length below 4", shortLength}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverRig rig;
        rig.start();
        rig.ready();
        rig.deliver(c.bytes);
        EXPECT_EQ(rig.receiver->status(), Status::lost());
        rig.queue->advance(1s);
        EXPECT_EQ(rig.connections(), 2u);
    }

    // Random chunks, some with valid frames among them, in any order.
    ReceiverRig rig;
    rig.start();
    // The fixed seed makes a failing sequence repeatable.
    test::SeededRandom random(82);
    const std::vector<Bytes> valid{helloFrame("0a1b2c3d"), audioFrame(0),
                                   VXStreamCodec::encodePong(1, 2, 3),
                                   VXStreamCodec::encodeState(VXStream::StreamState::paused)};
    for (int i = 0; i < 300; ++i) {
        // No open receive means that the receiver has given up on this connection. After a loss, 6
        // s outlasts the longest retry delay of 5 s, so a new connection has been made by the time
        // ready() needs one.
        if (rig.connection().openReceives() == 0) {
            // A flipped version byte stops the receiver; start it again.
            if (rig.receiver->status().kind == Status::Case::incompatible) rig.start();
            rig.queue->advance(6s);
            rig.ready();
        }
        Bytes chunk = valid[random.next() % valid.size()];
        const auto flips = random.next() % 4;
        for (uint64_t f = 0; f < flips; ++f)
            chunk[random.next() % chunk.size()] = static_cast<uint8_t>(random.next());
        // Keeps between 1 byte and the full length, so a chunk is never empty and never grows. A
        // frame cut short makes the receiver take the start of the next chunk as its remainder,
        // which tests framing across deliveries.
        chunk.resize(1 + random.next() % chunk.size());
        rig.deliver(chunk);
    }
    EXPECT_GT(rig.connections(), 1u);
}

// --- Source node ---

// A receiver's timeline fed 1 s of L = 0.5, R = 0.25 that ends now, with a
// sender clock equal to ours.
void feed(VXStreamReceiver& receiver, uint64_t now) {
    auto& timeline = receiver.timeline();
    // Clears the timeline's connection state before the synthetic stream goes in.
    timeline.resetConnection();
    const uint64_t begun = now - 1'000'000'000;
    for (uint64_t index = 0; index < 48'000; index += 480) {
        const auto frame = audioFrame(index);
        const auto parsed = VXStreamCodec::parse(std::span(frame).subspan(4));
        auto audio = std::get<VXStreamFrame::Audio>(parsed->value);
        // audioFrame() stamps times from zero, so they are moved to start one second before `now`.
        // The last block starts at 990 ms and ends exactly at `now`. This needs a clock beyond 1
        // s, which the rig's 100 s start provides.
        audio.header.timeNs = begun + index * 1'000'000 / 48;
        timeline.ingestAudio(audio.header, audio.payload, audio.header.timeNs + 10'000'000);
        // Adds a pong every 100 ms, ten in total. Both legs take 1000 ns, so the clock offset is
        // (1000 - 1000) / 2 = 0 and the round trip 2000 ns, which tells the timeline that both
        // clocks agree.
        if (index % 4800 == 0)
            timeline.ingestPong(audio.header.timeNs, audio.header.timeNs + 1000,
                                audio.header.timeNs + 1000, audio.header.timeNs + 2000);
    }
}

TEST(VXStreamReceiverSourceNode, MonoMixesBothChannelsAndStereoFillsBoth) {
    for (const uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        ReceiverRig rig;
        const uint64_t now = VXHostClock::nowNs();
        feed(*rig.receiver, now);
        auto node = rig.receiver->makeSourceNode({48000, channels});
        // 9 lies outside the signal's values, so a sample that still holds it was not written.
        std::vector<float> left(512, 9), right(512, 9);
        auto buffers = stereoBuffers(left.data(), right.data(), 512);
        AudioRenderFlags flags = 0;
        // Successive stamps are 10,666,666 ns apart, the length of 512 frames at 48 kHz. The four
        // renders share the same arrays, so the checks see the last one. In the mono case the
        // buffer list exposes only the left buffer.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(node->callback()(node->context(), flags, {0, now + i * 10'666'666ull}, 512,
                                       AudioBufferList(buffers.data(), channels)),
                      kAudioNoError);
        if (channels == 1) {
            EXPECT_NEAR(left[256], (0.5f + 0.25f) / 2, 1e-3);
            EXPECT_EQ(right[256], 9); // untouched
        } else {
            EXPECT_NEAR(left[256], 0.5f, 1e-3);
            EXPECT_NEAR(right[256], 0.25f, 1e-3);
        }
    }
}

TEST(VXStreamReceiverSourceNode,
     RendersAtMost16384FramesReadsTheClockWithoutAStampAndAllocatesNothing) {
    ReceiverRig rig;
    const uint64_t now = VXHostClock::nowNs();
    feed(*rig.receiver, now);
    auto node = rig.receiver->makeSourceNode({48000, 2});
    // NaN marks untouched samples; zero would not do, because it could also be rendered silence.
    const float sentinel = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> left(20'000, sentinel), right(20'000, sentinel);
    auto buffers = stereoBuffers(left.data(), right.data(), 20'000);
    AudioRenderFlags flags = 0;
    node->callback()(node->context(), flags, {0, now}, 20'000, buffers);
    EXPECT_FALSE(std::isnan(left[16'383]));
    EXPECT_TRUE(std::isnan(left[16'384]));
    EXPECT_TRUE(std::isnan(right[19'999]));

    // Reading the time for feed() has already moved the counter, so it is cleared just before the
    // render without a stamp.
    rig.clockReads = 0;
    node->callback()(node->context(), flags, {0, 0}, 512, buffers);
    EXPECT_GT(rig.clockReads, 0);
    EXPECT_NEAR(left[100], 0.5f, 1e-3);

    // Built after the node and the buffers, so that only the 50 callbacks are counted. An
    // allocation there could stall the audio thread.
    test::AllocationCounter allocations;
    for (int i = 0; i < 50; ++i)
        node->callback()(node->context(), flags, {0, now + i * 10'666'666ull}, 512, buffers);
    EXPECT_EQ(allocations.count(), 0);
}

} // namespace
} // namespace kr
