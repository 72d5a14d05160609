/*
 * Drives LocalNetworkDestination through fake TCP listeners, fake connections and a fake Bonjour,
 * with time moved only by the test. Each test builds a rig, starts the destination, reports
 * listener or connection states as the system would, and then reads the status or what the fakes
 * recorded. Calls to the destination go through the manual queue, and the rig runs the work that
 * is due after each one, so effects are in place when the next check reads them. Back-off, sweep
 * and farewell delays can therefore be checked at chosen moments instead of by waiting.
 */
#include "KorvalinStream/LocalNetworkDestination.h"

#include "KorvalinStream/VXHostClock.h"
#include "KorvalinStream/VXStreamCodec.h"
#include "KorvalinStream/VXStreamTXT.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/FakeBonjour.h"
#include "support/FakeTCPNetwork.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;
using test::FakeBonjour;
using test::FakeTCPConnection;
using test::FakeTCPListener;
using test::FakeTCPNetwork;
using Health = VXStreamDestinationStatus::Health;
using Reach = LocalNetworkDestination::Reach;
using Frame = VXStreamLink::Frame;
using ListenerState = TCPListener::State;
using RegistrationState = BonjourRegistration::State;

// A destination on a manual queue with fake adapters; the host clock reads the
// queue's clock, so timers and the sweep's times agree.
class DestinationRig {
public:
    // The queue starts at 100 s, so times quoted in the tests count from there. The clock lambda
    // keeps a raw pointer to the queue, which holds because the queue member is declared before
    // the clock and so is destroyed after it.
    explicit DestinationRig(Reach reach = Reach::nearby,
                            std::optional<uint16_t> portOverride = std::nullopt,
                            std::string app = "korvalin-mac")
        : queue(std::make_shared<ManualMainQueue>(100s)),
          clock([q = queue.get()] { return static_cast<uint64_t>(q->now().count()); }),
          network(std::make_shared<FakeTCPNetwork>(*queue)),
          bonjour(std::make_shared<FakeBonjour>(*queue)),
          destination(
              std::make_shared<LocalNetworkDestination>(reach, portOverride, network, bonjour)) {
        // The default app, korvalin-mac, has a loopback port, 47490. An app without one gets no
        // loopback listener unless a port override is given.
        info = {.sid = "0a1b2c3d",
                .app = std::move(app),
                .appName = "Korvalin",
                .kind = "output",
                .device = "Studio",
                .os = "linux",
                .codec = "pcm16",
                .channels = 2,
                .rate = 48000};
        // The callbacks read the rig's members at each call, so a test may change info and the
        // destination sees the new value the next time it asks. They capture this, so the rig must
        // stay in place while the link is in use.
        link = std::make_shared<VXStreamLink>(VXStreamLink{
            .queue = queue,
            .info = [this] { return info; },
            .greeting = [this] { return greeting; },
            .epochNowNs = [this] { return epochNs += 1000; },
            .changed = [this] { ++changes; },
        });
    }

    // Bonjour trouble does not make start fail: the expectation also runs in the tests where
    // Bonjour is unavailable.
    void start() {
        queue->post([this] { EXPECT_TRUE(destination->start(link).has_value()); });
        queue->runDue();
    }
    // The farewell is captured by value, since the posted work runs later from the queue. Without
    // one, the peers are closed with no last frame.
    void stop(std::optional<Frame> farewell = std::nullopt) {
        queue->post([this, farewell] { destination->stop(farewell); });
        queue->runDue();
    }
    void send(const Frame& frame, bool isAudio) {
        queue->post([this, frame, isAudio] { destination->send(frame, isAudio); });
        queue->runDue();
    }
    // Uses sync where the other calls post, because the status has to come back to the caller.
    VXStreamDestinationStatus status() {
        return queue->sync([this] { return destination->status(); });
    }
    std::shared_ptr<FakeTCPListener> listener(size_t i) { return network->listeners.at(i); }
    // Searches from the newest listener back, as rebuilt ones are appended and cancelled ones stay
    // in the list. A listener with a loopbackPort is a loopback one. A null result means none of
    // that kind was opened in the rig's lifetime, which several tests check for.
    std::shared_ptr<FakeTCPListener> latest(bool loopback) {
        for (auto it = network->listeners.rbegin(); it != network->listeners.rend(); ++it)
            if ((*it)->loopbackPort.has_value() == loopback) return *it;
        return nullptr;
    }
    // Takes a listener that exists: a null from latest() would be dereferenced here.
    void report(const std::shared_ptr<FakeTCPListener>& l, ListenerState state) {
        l->report(std::move(state));
        queue->runDue();
    }
    // A peer connects to the loopback listener and its connection becomes ready.
    std::shared_ptr<FakeTCPConnection> connect() {
        // The queue runs between the accept and the ready report so that the destination has taken
        // the connection before its state changes. After the second run the greeting is written
        // and still in flight, so sent has one entry and later frames queue until completeSend.
        auto connection = latest(true)->accept();
        queue->runDue();
        connection->report(TCPConnection::State::ready());
        queue->runDue();
        return connection;
    }
    void deliver(const std::shared_ptr<FakeTCPConnection>& c, const Frame& bytes,
                 bool complete = false) {
        c->deliver(bytes, complete);
        queue->runDue();
    }
    void subscribe(const std::shared_ptr<FakeTCPConnection>& c, VXStream::Sub sub) {
        deliver(c, VXStreamCodec::encodeSub(sub));
    }
    // Finishes the oldest write still open. With an error the write counts as failed, otherwise as
    // delivered.
    void completeSend(const std::shared_ptr<FakeTCPConnection>& c,
                      std::optional<std::string> error = std::nullopt) {
        c->completeSend(std::move(error));
        queue->runDue();
    }

    // Must stay the first member: the clock, network and bonjour members are built from it, and
    // members are destroyed in reverse order.
    std::shared_ptr<ManualMainQueue> queue;
    VXHostClock::ScopedTestSource clock;
    std::shared_ptr<FakeTCPNetwork> network;
    std::shared_ptr<FakeBonjour> bonjour;
    std::shared_ptr<LocalNetworkDestination> destination;
    VXStream::Info info;
    // A single frame, so the byte totals below can use the size of greeting[0] as the whole
    // greeting.
    std::vector<Frame> greeting{VXStreamCodec::encodeState(VXStream::StreamState::paused)};
    std::shared_ptr<VXStreamLink> link;
    // Grows by 1000 per reading, so the first two readings are 1000 and 2000. The pong check
    // relies on these exact values.
    uint64_t epochNs = 0;
    int changes = 0;
};

const VXStream::Sub listenerSub{.app = "kerfin", .an = "Kerfin", .dev = "Desk"};

// The marker goes into sampleIndex, which makes frames of equal size differ in their bytes, so a
// test can tell which ones were kept.
Frame audioFrame(uint8_t marker) {
    VXStreamAudioHeader header{.codec = 1, .channels = 2, .frames = 1, .sampleIndex = marker};
    const float samples[2] = {0, 0};
    return VXStreamCodec::encodeAudio(header, samples);
}

// Seven failures in a row, none followed by readiness, double the delay from 1 s until it is held
// at 30 s, where doubling 16 would give 32.
TEST(LocalNetworkDestination, AFailingLoopbackListenerIsRebuiltWithBackoff) {
    DestinationRig rig(Reach::thisDevice);
    rig.start();
    ASSERT_EQ(rig.network->listeners.size(), 1u);
    EXPECT_EQ(rig.listener(0)->loopbackPort, 47490);
    EXPECT_EQ(rig.status().health, Health::starting());

    std::vector<double> delays;
    // Reset at each rebuild. The next failure is reported without moving the clock, so each delay
    // runs from a failure to its own rebuild.
    auto failedAt = rig.queue->now();
    for (int round = 0; round < 7; ++round) {
        rig.report(rig.latest(true), ListenerState::failed("Address already in use"));
        EXPECT_EQ(rig.status().health, Health::failed("loopback: Address already in use"));
        EXPECT_EQ(rig.latest(true)->cancels, 1);
        const auto before = rig.network->listeners.size();
        // Steps of 100 ms divide the expected whole seconds evenly, so the measured delays can be
        // compared exactly.
        while (rig.network->listeners.size() == before)
            rig.queue->advance(100ms);
        delays.push_back(std::chrono::duration<double>(rig.queue->now() - failedAt).count());
        failedAt = rig.queue->now();
    }
    EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));

    // Readiness brings the delay back to 1 s.
    rig.report(rig.latest(true), ListenerState::ready(47490));
    EXPECT_EQ(rig.status().health, Health::ready());
    EXPECT_EQ(rig.status().loopbackPort, 47490);
    rig.report(rig.latest(true), ListenerState::failed("Address already in use"));
    // A failed listener no longer offers its port, so the port leaves the status until the next
    // one is ready.
    EXPECT_EQ(rig.status().loopbackPort, std::nullopt);
    const auto before = rig.network->listeners.size();
    // Splitting the second into 999 ms and 1 ms pins the delay to exactly 1 s. Without the reset
    // it would still be 30 s.
    rig.queue->advance(999ms);
    EXPECT_EQ(rig.network->listeners.size(), before);
    rig.queue->advance(1ms);
    EXPECT_EQ(rig.network->listeners.size(), before + 1);
}

TEST(LocalNetworkDestination, StopVoidsAPendingRebuildEvenWhenStartFollows) {
    DestinationRig rig(Reach::thisDevice);
    rig.start();
    rig.report(rig.listener(0), ListenerState::failed("Address already in use"));
    rig.stop();
    EXPECT_EQ(rig.status().health, Health::off());
    rig.start();
    // One listener is the failed one, the other was opened by the second start. A rebuild left
    // over from before the stop would add a third at 1 s, within the 5 s that follow.
    ASSERT_EQ(rig.network->listeners.size(), 2u);
    rig.queue->advance(5s);
    EXPECT_EQ(rig.network->listeners.size(), 2u);
    // Callbacks of the replaced listener change nothing.
    rig.report(rig.listener(0), ListenerState::ready(1));
    EXPECT_EQ(rig.status().health, Health::starting());
}

TEST(LocalNetworkDestination, ARefusedNetworkIsNotRebuiltAndTheLoopbackKeepsServing) {
    DestinationRig rig;
    rig.start();
    auto loopback = rig.latest(true);
    auto network = rig.latest(false);
    // Registration waits for the network listener to be ready, because only then is the port to
    // advertise known.
    rig.report(network, ListenerState::ready(51000));
    ASSERT_EQ(rig.bonjour->registrations.size(), 1u);
    rig.bonjour->registrations[0]->report(RegistrationState::refused());
    rig.queue->runDue();

    auto status = rig.status();
    EXPECT_EQ(status.health, Health::starting()) << "the loopback listener is still starting";
    EXPECT_TRUE(status.networkDenied);
    // A refusal shows as networkDenied alone. nearbyFailure is for failures that are retried.
    EXPECT_EQ(status.nearbyFailure, std::nullopt);
    EXPECT_EQ(network->cancels, 1);
    EXPECT_EQ(rig.bonjour->registrations[0]->cancels, 1);

    rig.report(loopback, ListenerState::ready(47490));
    EXPECT_EQ(rig.status().health, Health::ready());
    // Four times the longest back-off, so a scheduled rebuild would have run by now.
    rig.queue->advance(120s);
    EXPECT_EQ(rig.network->listeners.size(), 2u) << "no rebuild after a refusal";

    // Coming back to the foreground tries the network again.
    rig.queue->post([&] { rig.destination->restartIfNeeded(); });
    rig.queue->runDue();
    EXPECT_EQ(rig.network->listeners.size(), 3u);
}

TEST(LocalNetworkDestination, TheNetworkListenerIsAdvertisedUnderTheNameBonjourTook) {
    DestinationRig rig;
    rig.start();
    // The network listener is the last one opened here, so its parameters are at the back.
    EXPECT_TRUE(rig.network->parameters.back().includePeerToPeer);
    rig.report(rig.latest(false), ListenerState::ready(51000));
    ASSERT_EQ(rig.bonjour->registrations.size(), 1u);
    auto registration = rig.bonjour->registrations[0];
    EXPECT_EQ(registration->name, "Korvalin \u00b7 Studio");
    EXPECT_EQ(registration->type, "_kr-stream._tcp");
    EXPECT_EQ(registration->port, 51000);
    EXPECT_EQ(registration->txt, VXStream::txt(rig.info));

    const int before = rig.changes;
    // Bonjour may settle on another name than the one asked for, as when the name is taken. The
    // status shows the name it reports.
    registration->report(RegistrationState::registered("Korvalin \u00b7 Studio (2)"));
    rig.queue->runDue();
    EXPECT_EQ(rig.status().advertisedName, "Korvalin \u00b7 Studio (2)");
    EXPECT_GT(rig.changes, before);

    rig.info.device = "Booth";
    rig.queue->post([&] { rig.destination->update(rig.info); });
    rig.queue->runDue();
    // New info goes to the existing registration as an update with both a name and a TXT record,
    // since the device is part of each.
    ASSERT_EQ(registration->updates.size(), 1u);
    EXPECT_EQ(registration->updates[0].first, "Korvalin \u00b7 Booth");
    EXPECT_EQ(registration->updates[0].second.at("dev"), "Booth");

    // A failed registration is a failed network listener: shown and rebuilt.
    registration->report(RegistrationState::failed("Avahi daemon not running"));
    rig.queue->runDue();
    auto status = rig.status();
    EXPECT_EQ(status.nearbyFailure, "Avahi daemon not running");
    EXPECT_EQ(status.advertisedName, std::nullopt);
    EXPECT_FALSE(status.networkDenied);
    rig.queue->advance(1s);
    // The loopback listener, the first network listener and its replacement after the first
    // back-off of 1 s.
    EXPECT_EQ(rig.network->listeners.size(), 3u);
}

// Reach nearby opens a port on every interface only where the station can
// be found: while Bonjour does not answer, retries and resumes open nothing
// and the status keeps saying why.
TEST(LocalNetworkDestination, WhileBonjourDoesNotAnswerNoNetworkListenerOpens) {
    DestinationRig rig;
    rig.bonjour->availability =
        std::unexpected(RegistrationState::failed("Avahi daemon not running"));
    rig.start();
    rig.report(rig.latest(true), ListenerState::ready(47490));
    // 1200 steps of 100 ms make 120 s, with the resume halfway. Checking at every step catches a
    // failure text that vanishes even briefly during a retry.
    for (int step = 1; step <= 1200; ++step) {
        if (step == 600) rig.queue->post([&] { rig.destination->restartIfNeeded(); });
        rig.queue->advance(100ms);
        const auto status = rig.status();
        ASSERT_EQ(status.nearbyFailure, "Avahi daemon not running") << step;
        ASSERT_EQ(status.health, Health::ready());
    }
    EXPECT_EQ(rig.latest(false), nullptr);
    EXPECT_TRUE(rig.bonjour->registrations.empty());
    const int checks = rig.bonjour->checks;
    // With delays of 1, 2, 4, 8 and 16 s, the tries fall at 0, 1, 3, 7, 15 and 31 s. The resume
    // near 60 s makes the seventh.
    EXPECT_GE(checks, 7) << "tried after every back-off and at the resume";

    // Bonjour answers again: the next try opens the listener and advertises it.
    rig.bonjour->availability = {};
    // Stops at the first new check or listener, so the very next try has to be the one that opens
    // it.
    while (!rig.latest(false) && rig.bonjour->checks == checks)
        rig.queue->advance(100ms);
    ASSERT_NE(rig.latest(false), nullptr);
    EXPECT_EQ(rig.status().nearbyFailure, std::nullopt);
    rig.report(rig.latest(false), ListenerState::ready(51000));
    ASSERT_EQ(rig.bonjour->registrations.size(), 1u);
    rig.bonjour->registrations[0]->report(RegistrationState::registered("Korvalin \u00b7 Studio"));
    rig.queue->runDue();
    EXPECT_EQ(rig.status().advertisedName, "Korvalin \u00b7 Studio");
}

TEST(LocalNetworkDestination, ABonjourThatRefusesIsNotAskedAgainUntilTheBroadcastResumes) {
    DestinationRig rig;
    rig.bonjour->availability = std::unexpected(RegistrationState::refused());
    rig.start();
    rig.queue->advance(120s);
    auto status = rig.status();
    EXPECT_TRUE(status.networkDenied);
    EXPECT_EQ(status.nearbyFailure, std::nullopt);
    // Only the check made at start: a refusal, unlike a failure, schedules no retry.
    EXPECT_EQ(rig.bonjour->checks, 1);
    EXPECT_EQ(rig.latest(false), nullptr);

    rig.bonjour->availability = {};
    rig.queue->post([&] { rig.destination->restartIfNeeded(); });
    rig.queue->runDue();
    EXPECT_EQ(rig.bonjour->checks, 2);
    EXPECT_NE(rig.latest(false), nullptr);
}

struct HealthCase {
    const char* name;
    Reach reach;
    std::string app; // an app without a loopback port makes the loopback unavailable
    // An empty state means nothing is reported, so that listener stays starting if it was opened
    // at all.
    std::optional<ListenerState> loopback;
    std::optional<ListenerState> network;
    Health expected;
};

// One ready listener is enough for ready. Otherwise one that is still starting gives starting, and
// only when neither can serve is the health failed. If both failed, the network's message is
// shown: "boom" and "net down" give "net down".
TEST(LocalNetworkDestination, StatusHealthFollowsBothListeners) {
    const auto ready = ListenerState::ready(1);
    const auto failedL = ListenerState::failed("boom");
    const auto failedN = ListenerState::failed("net down");
    // clang-format off
    const std::vector<HealthCase> cases{
        {"loopback ready, network failed", Reach::nearby,     "korvalin-mac", ready,   failedN, Health::ready()},
        {"loopback starting, network ready", Reach::nearby,   "korvalin-mac", {},      ready,   Health::ready()},
        {"both starting",                  Reach::nearby,     "korvalin-mac", {},      {},      Health::starting()},
        {"loopback starting, net failed",  Reach::nearby,     "korvalin-mac", {},      failedN, Health::starting()},
        {"both failed",                    Reach::nearby,     "korvalin-mac", failedL, failedN, Health::failed("net down")},
        {"loopback failed, net starting",  Reach::nearby,     "korvalin-mac", failedL, {},      Health::starting()},
        {"loopback failed, no network",    Reach::thisDevice, "korvalin-mac", failedL, {},      Health::failed("loopback: boom")},
        {"no port, no network",            Reach::thisDevice, "other",        {},      {},      Health::failed("no loopback port for other")},
        {"no port, network ready",         Reach::nearby,     "other",        {},      ready,   Health::ready()},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DestinationRig rig(c.reach, std::nullopt, c.app);
        rig.start();
        // Cases whose app has no loopback port must leave this state empty, since there is then no
        // loopback listener to report on.
        if (c.loopback) rig.report(rig.latest(true), *c.loopback);
        if (c.network) rig.report(rig.latest(false), *c.network);
        EXPECT_EQ(rig.status().health, c.expected);
    }
}

TEST(LocalNetworkDestination, ThisDeviceReachAndAPortOverride) {
    DestinationRig rig(Reach::thisDevice, 47601, "an-app-the-table-lacks");
    // Before the first start the status equals a default one apart from its id.
    VXStreamDestinationStatus initial;
    initial.id = "local";
    EXPECT_EQ(rig.status(), initial);
    rig.start();
    ASSERT_EQ(rig.network->listeners.size(), 1u);
    EXPECT_EQ(rig.listener(0)->loopbackPort, 47601);
    EXPECT_FALSE(rig.network->parameters[0].includePeerToPeer);
    rig.report(rig.listener(0), ListenerState::ready(47601));
    // An update with no registration in place, as with this reach, must leave the status and
    // Bonjour untouched.
    rig.queue->post([&] { rig.destination->update(rig.info); });
    rig.queue->runDue();
    auto status = rig.status();
    EXPECT_EQ(status.health, Health::ready());
    EXPECT_EQ(status.loopbackPort, 47601);
    EXPECT_EQ(status.advertisedName, std::nullopt);
    EXPECT_EQ(status.nearbyFailure, std::nullopt);
    EXPECT_TRUE(rig.bonjour->registrations.empty());
}

TEST(LocalNetworkDestination, TheSweepEndsSilentAndStalledPeersButNotOnALateTick) {
    DestinationRig rig(Reach::thisDevice);
    rig.start();
    rig.report(rig.listener(0), ListenerState::ready(47490));
    auto silent = rig.connect(); // accepted at 100 s, never identifies itself
    // With its greeting delivered, this peer has no write in flight, so only the limit on
    // unidentified peers can end it.
    rig.completeSend(silent);
    rig.queue->advance(1700ms);
    auto stalled = rig.connect();
    rig.subscribe(stalled, listenerSub);
    rig.completeSend(stalled);     // the greeting
    rig.send(audioFrame(1), true); // a write that never completes, from 101.7 s

    // Ticks run at 100.5, 101, ... The silent peer is past 5 s at 105.5 s.
    rig.queue->advance(3700ms); // 105.4 s
    // The tick at 105 s found the peer exactly 5 s old and kept it: the age has to exceed the
    // limit.
    EXPECT_EQ(silent->forceCancels, 0);
    rig.queue->advance(100ms); // 105.5 s
    EXPECT_EQ(silent->forceCancels, 1);
    // At this tick the write has been in flight for 3.8 s, which is still allowed.
    EXPECT_EQ(stalled->forceCancels, 0);
    rig.queue->advance(500ms); // 106 s: the write has been in flight 4.3 s
    EXPECT_EQ(stalled->forceCancels, 1);
    EXPECT_TRUE(rig.status().listeners.empty());

    // A tick that runs 2.5 s late removes nobody and restarts the stall clocks.
    auto late = rig.connect();
    // Identified, but its greeting is never completed, so only the stall limit can end this peer.
    rig.subscribe(late, listenerSub);
    rig.queue->advance(1s);
    rig.queue->stall(5s);
    rig.queue->runDue();
    EXPECT_EQ(late->forceCancels, 0);
    // Counted from the restarted stall clock, 3.5 s is within the limit. Counted from the start of
    // the write it would be far past it.
    rig.queue->advance(3500ms);
    EXPECT_EQ(late->forceCancels, 0);
    rig.queue->advance(1s);
    EXPECT_EQ(late->forceCancels, 1);
}

TEST(LocalNetworkDestination, ABacklogKeepsTheNewest50AudioFramesAndItsControlFrames) {
    DestinationRig rig(Reach::thisDevice);
    rig.start();
    auto peer = rig.connect();
    rig.subscribe(peer, listenerSub);
    ASSERT_EQ(peer->sent.size(), 1u); // the greeting, still in flight
    const auto state = VXStreamCodec::encodeState(VXStream::StreamState::live);
    rig.send(audioFrame(0), true);
    rig.send(state, false);
    for (uint8_t i = 1; i <= 52; ++i)
        rig.send(audioFrame(i), true);
    // Audio frames 0 to 52 make 53, three above the limit of 50, so 0, 1 and 2 are dropped. The
    // state frame does not count towards the limit.
    EXPECT_EQ(rig.status().queueDrops, 3);
    EXPECT_EQ(peer->sent.size(), 1u) << "one write in flight";

    rig.completeSend(peer);
    // Once the greeting completes, the whole backlog goes out as one joined write, with the state
    // frame ahead of the audio that followed it.
    ASSERT_EQ(peer->sent.size(), 2u);
    Frame expected = state;
    for (uint8_t i = 3; i <= 52; ++i) {
        const auto frame = audioFrame(i);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(peer->sent[1], expected);
    // Bytes are counted when a write completes, so the joined write is not in the total yet.
    EXPECT_EQ(rig.status().bytesSent, std::ssize(rig.greeting[0]));

    // A ping is answered at once, beside the write in flight.
    rig.deliver(peer, VXStreamCodec::encodePing(77));
    ASSERT_EQ(peer->sent.size(), 3u);
    EXPECT_EQ(peer->sent[2], VXStreamCodec::encodePong(77, 1000, 2000));
    rig.completeSend(peer, "Broken pipe"); // the joined write fails
    EXPECT_EQ(peer->cancels, 1);
    rig.completeSend(peer, "Broken pipe"); // the pong fails, and still counts
    // The 32 bytes are the pong: a 4-byte length, a 4-byte header and three 8-byte times. The
    // failed joined write adds nothing.
    EXPECT_EQ(rig.status().bytesSent, std::ssize(rig.greeting[0]) + 32);
}

TEST(LocalNetworkDestination, OnlyIdentifiedListenersGetAudioAndAreListed) {
    DestinationRig rig(Reach::thisDevice);
    rig.start();
    auto quiet = rig.connect();
    auto probe = rig.connect();
    auto b = rig.connect();
    auto a = rig.connect();
    // Frees each connection for its next write. With the greeting still in flight, audio would
    // queue and sent would stay at one for every peer.
    for (const auto& peer : {quiet, probe, b, a})
        rig.completeSend(peer);
    rig.subscribe(probe, {.app = "x", .an = "Probe", .dev = "D", .probe = true});
    rig.subscribe(b, {.an = "beta", .dev = "Z"});
    rig.subscribe(a, {.app = "a", .an = "Alpha", .dev = "Y"});
    rig.send(audioFrame(1), true);
    EXPECT_EQ(quiet->sent.size(), 1u);
    EXPECT_EQ(probe->sent.size(), 1u);
    EXPECT_EQ(b->sent.size(), 2u);
    EXPECT_EQ(a->sent.size(), 2u);

    const auto listeners = rig.status().listeners;
    ASSERT_EQ(listeners.size(), 2u);
    // Alpha comes first although beta connected and subscribed earlier, so the list does not
    // follow arrival. A sub without an app is still listed.
    EXPECT_EQ(listeners[0], (VXStreamListener{"a", "Alpha", "Y", true, "local"}));
    EXPECT_EQ(listeners[1].appName, "beta");
}

struct BadInput {
    const char* name;
    Frame bytes;
};

TEST(LocalNetworkDestination, MalformedInputDropsOnlyThatSubscriber) {
    // The prefix 0x1001 says 4097, one above the largest length. No body follows, so the length
    // alone must be enough to drop the peer.
    Frame tooLong{0x00, 0x00, 0x10, 0x01};
    // The length counts the bytes after itself: 6 is the 4-byte header plus 2 of body. Valid
    // frames have 0x4B 0x52 where this one has X and Y.
    Frame garbage{0x00, 0x00, 0x00, 0x06, 'X', 'Y', 1, 0x10, 0, 0};
    const std::vector<BadInput> inputs{
        {"length below 4", {0x00, 0x00, 0x00, 0x03}},
        {"length above 4096", tooLong},
        {"bad magic", garbage},
        {"sub body that is not JSON", {0x00, 0x00, 0x00, 0x06, 0x4B, 0x52, 1, 0x10, '{', '!'}},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        DestinationRig rig(Reach::thisDevice);
        rig.start();
        auto good = rig.connect();
        auto bad = rig.connect();
        rig.subscribe(good, listenerSub);
        rig.subscribe(bad, listenerSub);
        const int before = rig.changes;
        rig.deliver(bad, input.bytes);
        EXPECT_EQ(bad->cancels, 1);
        EXPECT_GT(rig.changes, before);
        EXPECT_EQ(rig.status().listeners.size(), 1u);
        // The greeting has to complete first. The audio then goes out at once and shows that the
        // other subscriber is still served.
        rig.completeSend(good);
        rig.send(audioFrame(1), true);
        EXPECT_EQ(good->sent.size(), 2u);
    }
    // A frame of exactly 4096 bytes passes, in pieces of any size.
    DestinationRig rig(Reach::thisDevice);
    rig.start();
    auto peer = rig.connect();
    // A frame of a type this side does not know is read and ignored.
    Frame big{0x00, 0x00, 0x10, 0x00, 0x4B, 0x52, 0x01, 0x7F};
    // The 4-byte length plus 4096 bytes of content, the largest frame allowed.
    big.resize(4100, 0xAA);
    ASSERT_EQ(big.size(), 4100u);
    // Cuts inside the length prefix itself, so the reader has to keep partial bytes until the rest
    // arrives.
    rig.deliver(peer, Frame(big.begin(), big.begin() + 3));
    rig.deliver(peer, Frame(big.begin() + 3, big.end()));
    EXPECT_EQ(peer->cancels, 0);
    EXPECT_EQ(peer->receiveSizes.back(), (std::pair<size_t, size_t>{1, 4096}));
    rig.deliver(peer, {}, true); // the peer's end
    EXPECT_EQ(peer->cancels, 1);
}

TEST(LocalNetworkDestination, AdmissionStopsAt16Connections) {
    DestinationRig rig(Reach::thisDevice);
    rig.start();
    std::vector<std::shared_ptr<FakeTCPConnection>> peers;
    // None of these peers sends a sub, so a connection takes a place before it identifies itself.
    for (int i = 0; i < 16; ++i)
        peers.push_back(rig.connect());
    auto extra = rig.latest(true)->accept();
    rig.queue->runDue();
    // Turned away before it is started, so it gets no greeting.
    EXPECT_EQ(extra->starts, 0);
    EXPECT_EQ(extra->cancels, 1);
    // The end of one connection frees its place, and the next one accepted is started.
    peers[3]->report(TCPConnection::State::cancelled());
    rig.queue->runDue();
    auto next = rig.latest(true)->accept();
    rig.queue->runDue();
    EXPECT_EQ(next->starts, 1);
}

TEST(LocalNetworkDestination, StopBidsReadyPeersFarewellAndKeepsTheTotals) {
    DestinationRig rig(Reach::thisDevice);
    rig.start();
    auto ready = rig.connect();
    rig.subscribe(ready, listenerSub);
    rig.completeSend(ready);
    // Accepted but never reported ready, so there is no stream to say farewell on and stop cancels
    // it at once.
    auto pending = rig.latest(true)->accept();
    rig.queue->runDue();
    rig.send(audioFrame(1), true); // in flight
    rig.send(audioFrame(2), true); // queued, never sent

    const auto bye = VXStreamCodec::encodeBye();
    rig.stop(bye);
    EXPECT_EQ(pending->cancels, 1);
    // The greeting, audio 1 and the bye. Stop discards the queued audio 2 and sends the bye
    // without waiting for audio 1 to complete.
    ASSERT_EQ(ready->sent.size(), 3u);
    EXPECT_EQ(ready->sent[2], bye);
    EXPECT_EQ(ready->forceCancels, 0);
    // Ready peers get 1 s for the last writes to leave before the connection is forced shut.
    rig.queue->advance(1s);
    EXPECT_EQ(ready->forceCancels, 1);
    rig.completeSend(ready); // audio 1
    rig.completeSend(ready); // the bye
    const auto status = rig.status();
    EXPECT_EQ(status.health, Health::off());
    EXPECT_TRUE(status.listeners.empty());
    // Writes that complete after the stop, and even after the forced close, still count. Audio 2
    // was never written and does not.
    const int64_t total = std::ssize(rig.greeting[0]) + std::ssize(audioFrame(1)) + std::ssize(bye);
    EXPECT_EQ(status.bytesSent, total);

    rig.start();
    // A new start carries the totals on instead of starting from zero.
    EXPECT_EQ(rig.status().bytesSent, total);
}

} // namespace
} // namespace kr
