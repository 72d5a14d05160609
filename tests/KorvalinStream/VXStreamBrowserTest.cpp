/*
 * Tests how stations are found, first by probes, then by the browser that merges probe rows with
 * Bonjour results. The probe tests mostly use real loopback sockets: ScriptedStation plays bytes
 * from its own thread while probeNow and passNow block until the callback comes. The browser tests
 * run on a manual main queue, where time moves only when a test advances it. There BrowserRig
 * keeps the callback of each pass in pending, and the test decides with answerPass when a pass
 * ends and what it found.
 */
#include "KorvalinStream/VXStreamBrowser.h"

#include "KorvalinStream/LoopbackProbe.h"
#include "KorvalinStream/VXStreamCodec.h"
#include "KorvalinStream/VXStreamTXT.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "StationHello.h"
#include "support/Eventually.h"
#include "support/FakeBonjour.h"
#include "support/FakeTCPNetwork.h"
#include "support/StreamPeer.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kr {
namespace {

using namespace std::chrono_literals;
using Found = VXStreamBrowser::Found;
using BrowseState = VXStreamBrowser::BrowseState;
using Rows = VXStreamBrowser::Rows;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using test::stationHello;

// Handed to the probes, the passes and the browser alike; one test compares it with what arrives
// on the wire.
const VXStream::Sub listener{.app = "kerfin", .an = "Kerfin", .dev = "Desk"};

// Derived from a whole greeting, so a Bonjour result and a loopback row built from the same sid
// agree in their other fields too.
VXStream::Info info(std::string sid, std::string appName = "Korvalin",
                    std::string device = "Studio", bool thisDevice = false) {
    auto i = stationHello(std::move(sid), std::move(appName), std::move(device)).info();
    i.isThisDevice = thisDevice;
    return i;
}

Found loopbackRow(const VXStream::Info& i, uint16_t port) {
    return {i, NetworkEndpoint::hostPort("127.0.0.1", port), std::chrono::system_clock::now(),
            i.label()};
}

BonjourBrowser::Result bonjourResult(const VXStream::Info& i, std::string name = "") {
    if (name.empty()) name = i.stationName();
    return {name, VXStream::txt(i),
            std::get<NetworkEndpoint::Service>(
                NetworkEndpoint::service(name, "_kr-stream._tcp").value)};
}

// --- Probes against real loopback listeners ---

// A listener on 127.0.0.1 that accepts one connection, reads what comes for a
// moment and answers with the scripted writes, each after its pause; then it
// holds the connection until the probe closes it, or closes it itself.
class ScriptedStation {
public:
    struct Write {
        std::chrono::milliseconds pause;
        Bytes bytes;
    };

    // The socket listens before the thread starts, so a probe may connect as soon as the
    // constructor returns, even if accept has not been reached yet.
    explicit ScriptedStation(std::vector<Write> script, bool hold = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the kernel choose a free one; getsockname then tells
        // which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread_ = std::thread([this, hold, script = std::move(script)] {
            // Fails when the destructor shuts the listener down before any probe has connected;
            // the thread then just ends.
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0) return;
            uint8_t chunk[4096];
            // Blocks until the first bytes arrive, so the script starts only after the probe has
            // spoken or closed.
            const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                received_.assign(chunk, chunk + n);
            }
            for (const auto& write : script) {
                // The pause keeps two writes apart, so that the probe can meet them as separate
                // reads. MSG_NOSIGNAL is needed because the probe may have closed already, and
                // SIGPIPE would end the whole test process.
                std::this_thread::sleep_for(write.pause);
                ::send(peer, write.bytes.data(), write.bytes.size(), MSG_NOSIGNAL);
            }
            // Drops further input until recv returns 0 or fails, which means the probe has gone.
            // Without hold the station closes right after its last write.
            while (hold && ::recv(peer, chunk, sizeof chunk, 0) > 0) {
            }
            ::close(peer);
        });
    }
    // The shutdown wakes a thread still blocked in accept, without which join could wait for good.
    // It does not touch an accepted connection, so a holding station also needs its probe to have
    // closed before this runs.
    ~ScriptedStation() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

    // What the probe sent first.
    Bytes received() const {
        // The station's thread writes these bytes, hence the lock. They are empty until the first
        // read has finished, so ask after the probe has ended.
        std::lock_guard lock(mutex_);
        return received_;
    }

    uint16_t port = 0;

private:
    mutable std::mutex mutex_;
    Bytes received_;
    int fd_ = -1;
    std::thread thread_;
};

// Blocks the calling thread, so the answer has to come from another one. The callback refers to a
// promise on this stack and must run exactly once: with no call get() waits for good, and a call
// after the return would reach a dead object.
std::optional<VXStream::Info> probeNow(uint16_t port, double timeout) {
    std::promise<std::optional<VXStream::Info>> result;
    VXStreamBrowser::probe(port, timeout, listener, [&](auto info) { result.set_value(info); });
    return result.get_future().get();
}

struct Pass {
    Rows rows;
    double seconds = 0;
};

// Measures from just before the probes start until the rows are here, on a clock that does not
// jump. The callback must run once, as in probeNow.
Pass passNow(const VXStreamBrowser::Ports& ports) {
    std::promise<Rows> result;
    const auto begun = Clock::now();
    VXStreamBrowser::probeAll(ports, listener, [&](Rows rows) { result.set_value(rows); });
    auto rows = result.get_future().get();
    return {rows, std::chrono::duration<double>(Clock::now() - begun).count()};
}

TEST(LoopbackProbes, AKrStreamStationIsFoundAsThisDeviceAtItsLoopbackPort) {
    const auto port = test::freeLoopbackPort();
    // With Bonjour off, only the loopback probe can find this station.
    test::KrStreamProcess station({"send", "--app", "korvalin-mac", "--port", std::to_string(port),
                                   "--station", "Attic", "--no-bonjour"});
    ASSERT_TRUE(station.ready()) << station.output();
    // Nothing listens on the second port, so it must add no row.
    const auto pass = passNow({{"korvalin-mac", port}, {"nobody", test::freeLoopbackPort()}});
    ASSERT_EQ(pass.rows.size(), 1u);
    const auto& found = pass.rows[0];
    EXPECT_TRUE(found.info.isThisDevice);
    EXPECT_EQ(found.info.device, "Attic");
    EXPECT_EQ(found.endpoint, NetworkEndpoint::hostPort("127.0.0.1", port));
    EXPECT_EQ(found.label, "KORVALIN \u2014 Attic (this device)");
}

TEST(LoopbackProbes, ThePassLastsAsLongAsItsSlowestProbe) {
    // An empty script with hold: the station accepts, reads and stays silent, so only the probe's
    // timer can end that probe. The lower bound of 0.45 s shows that the pass waited for it.
    ScriptedStation silent({});
    const auto closed = test::freeLoopbackPort();
    const auto pass = passNow({{"silent", silent.port}, {"closed", closed}, {"zero", 0}});
    EXPECT_TRUE(pass.rows.empty());
    EXPECT_GE(pass.seconds, 0.45);
    EXPECT_LT(pass.seconds, 3.0);
    // The probe said who it is, as it was given.
    const auto received = silent.received();
    // A frame starts with a 4-byte length, which parse does not take. The size check comes first
    // because subspan(4) needs at least four bytes.
    ASSERT_GT(received.size(), 4u);
    auto sub = VXStreamCodec::parse(std::span(received).subspan(4));
    ASSERT_TRUE(sub);
    EXPECT_EQ(std::get<VXStreamFrame::Sub>(sub->value).sub, listener);

    // A pass over no ports must still call back, or passNow would hang.
    const auto empty = passNow({});
    EXPECT_TRUE(empty.rows.empty());
}

TEST(LoopbackProbes, WhatAStationWritesDecidesTheAnswer) {
    const auto helloBytes = VXStreamCodec::encodeHello(stationHello("0a1b2c3d"));
    const auto secondHello = VXStreamCodec::encodeHello(stationHello("7f2e3d4c"));
    // Nine bytes hold the 4-byte length, the two magic bytes and the version, and end inside the
    // frame. The probe must keep them and wait for the rest.
    const Bytes head(helloBytes.begin(), helloBytes.begin() + 9);
    const Bytes tail(helloBytes.begin() + 9, helloBytes.end());
    auto both = helloBytes;
    both.insert(both.end(), secondHello.begin(), secondHello.end());
    auto afterState = VXStreamCodec::encodeState(VXStream::StreamState::paused);
    afterState.insert(afterState.end(), helloBytes.begin(), helloBytes.end());
    // The prefix is big-endian: 0x00010001 is 65,537. The announced body does not follow and the
    // station holds the connection, so the probe has to refuse on the length alone.
    const Bytes tooLong{0x00, 0x01, 0x00, 0x01, 'K', 'R', 1, 1};
    Bytes badMagic = helloBytes;
    // Offset 4 is the first byte after the length, the K of the magic; offset 6 below is the
    // version.
    badMagic[4] = 'X';
    Bytes newerVersion = helloBytes;
    newerVersion[6] = 2;

    // A case without a sid expects no station. With hold off the station closes after its script,
    // so the probe sees the stream end in the middle of a frame.
    struct Case {
        const char* name;
        std::vector<ScriptedStation::Write> script;
        std::optional<std::string> sid;
        bool hold = true;
    };
    const std::vector<Case> cases{
        {"split over two writes", {{0ms, head}, {60ms, tail}}, "0a1b2c3d"},
        {"two hellos in one write", {{0ms, both}}, "0a1b2c3d"},
        {"a state before the hello", {{0ms, afterState}}, "0a1b2c3d"},
        {"length prefix of 65,537", {{0ms, tooLong}}, std::nullopt},
        {"bad magic", {{0ms, badMagic}}, std::nullopt},
        {"newer version", {{0ms, newerVersion}}, std::nullopt},
        {"garbage", {{0ms, Bytes(300, 0xA5)}}, std::nullopt},
        {"a partial hello, then the close", {{0ms, head}}, std::nullopt, false},
    };
    // The probe's timer is twice the longest wait of a test: a probe that
    // ends at its timer fails the bound, an answered one keeps it however
    // busy the machine.
    const double timer = 2.0 * std::chrono::duration<double>(test::kHangLimit).count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStation station(c.script, c.hold);
        const auto begun = Clock::now();
        const auto found = probeNow(station.port, timer);
        EXPECT_EQ(found ? std::optional(found->sid) : std::nullopt, c.sid);
        if (found) {
            EXPECT_TRUE(found->isThisDevice);
        }
        // An answer, right or wrong, ends the probe at once, not at its timer.
        EXPECT_LT(Clock::now() - begun, test::kHangLimit);
    }
    const auto begun = Clock::now();
    // A refused connection must end the probe too, well before its timer.
    EXPECT_FALSE(probeNow(test::freeLoopbackPort(), timer)) << "a closed port";
    EXPECT_LT(Clock::now() - begun, test::kHangLimit);
}

// A hello and the timer due at the same moment: whichever runs first wins, once.
TEST(LoopbackProbes, FinishTakesEffectOnce) {
    for (const bool helloFirst : {true, false}) {
        SCOPED_TRACE(helloFirst ? "hello first" : "timer first");
        ManualMainQueue queue;
        test::FakeTCPNetwork network(queue);
        int calls = 0;
        std::optional<VXStream::Info> result;
        auto probe = std::make_shared<LoopbackProbe>(47485, 0.5, listener, network, queue);
        probe->run([&](auto info) {
            ++calls;
            result = info;
        });
        // Drops the test's only reference: a running probe has to stay alive by itself until it
        // has answered.
        probe.reset();
        queue.runDue();
        ASSERT_EQ(network.connections.size(), 1u);
        auto connection = network.connections[0];
        EXPECT_EQ(connection->endpoint, NetworkEndpoint::hostPort("127.0.0.1", 47485));
        connection->report(TCPConnection::State::ready());
        queue.runDue();
        ASSERT_EQ(connection->openReceives(), 1u);
        EXPECT_EQ(connection->receiveSizes[0], (std::pair<size_t, size_t>(1, 16384)));
        // Both are due when the queue next runs; the earlier one wins.
        queue.stall(helloFirst ? 499ms : 500ms);
        // With the hello first it is queued at 499 ms, and the extra 1 ms then makes the 500 ms
        // timer due as well. Otherwise the timer is already due when the hello comes in at 500 ms.
        connection->deliver(VXStreamCodec::encodeHello(stationHello("0a1b2c3d")));
        queue.stall(helloFirst ? 1ms : 0ms);
        queue.runDue();
        // Gives the loser time to act, so that a second call or a second cancel would show in the
        // counts.
        queue.advance(1s);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(result.has_value(), helloFirst);
        EXPECT_EQ(connection->cancels, 1);
    }
}

// --- The browser on a manual main queue, with fake Bonjour and a fake pass ---

class BrowserRig {
public:
    explicit BrowserRig(bool withBonjour = true, std::set<std::string> exclude = {})
        : bonjour(std::make_shared<test::FakeBonjour>(queue)) {
        // Comes before the browser is built, so that its main-queue work lands on the manual queue
        // from the start.
        MainQueue::install(&queue);
        browser = std::make_unique<VXStreamBrowser>(
            std::move(exclude), false, withBonjour ? bonjour : nullptr,
            VXStreamBrowser::Ports{{"korvalin-mac", 47490}}, listener,
            [this](const auto& ports, const auto& me, auto done) {
                // Records what the browser asked for and keeps done uncalled, so that the pass
                // counts as running until answerPass.
                ++passes;
                passPorts = ports;
                passMe = me;
                pending.push_back(std::move(done));
            });
        subscription = browser->streams().subscribe([this](const Rows&) { ++notifications; });
    }
    ~BrowserRig() {
        // The browser goes while its queue is still installed; only then is the manual queue taken
        // out.
        browser.reset();
        MainQueue::install(nullptr);
    }

    // Ends the oldest open pass with these rows.
    void answerPass(Rows rows) {
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_FALSE(pending.empty());
        // Taken out of the list before the call, because done may lead to a new pass, which
        // appends to pending.
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(std::move(rows));
        // Runs what the answer left on the queue, so the caller sees the merged list.
        queue.runDue();
    }
    // The newest Bonjour browser. One must exist, so this is not for a rig without Bonjour or
    // before a start.
    test::FakeBonjourBrowser& bonjourBrowser() { return *bonjour->browsers.back(); }
    void publish(std::vector<BonjourBrowser::Result> results) {
        bonjourBrowser().publish(std::move(results));
        queue.runDue();
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& found : browser->streams().get())
            out.push_back(found.label);
        return out;
    }

    // Declared first because bonjour is built on it; it is therefore also destroyed last.
    ManualMainQueue queue;
    std::shared_ptr<test::FakeBonjour> bonjour;
    std::unique_ptr<VXStreamBrowser> browser;
    int passes = 0;
    VXStreamBrowser::Ports passPorts;
    VXStream::Sub passMe;
    std::vector<std::function<void(Rows)>> pending;
    int notifications = 0;
    Subscription subscription;
};

TEST(VXStreamBrowser, StartsOnceProbesEvery3sAfterThePassAndStopKeepsTheRows) {
    BrowserRig rig;
    rig.browser->start();
    // The second start must add neither a Bonjour browser nor a pass.
    rig.browser->start();
    EXPECT_EQ(rig.browser->state().get(), BrowseState::browsing());
    ASSERT_EQ(rig.bonjour->browsers.size(), 1u);
    EXPECT_EQ(rig.bonjourBrowser().type, "_kr-stream._tcp");
    EXPECT_EQ(rig.passes, 1);
    EXPECT_EQ(rig.passPorts, (VXStreamBrowser::Ports{{"korvalin-mac", 47490}}));
    EXPECT_EQ(rig.passMe.probe, true);

    rig.queue.advance(5s); // the pass is still running: no new one
    EXPECT_EQ(rig.passes, 1);
    rig.answerPass({loopbackRow(info("0a1b2c3d", "Korvalin", "Studio", true), 47490)});
    // The wait counts from the end of the pass, not from its start: it ended at 5 s, so the next
    // begins at 8 s.
    rig.queue.advance(2900ms);
    EXPECT_EQ(rig.passes, 1);
    rig.queue.advance(100ms);
    EXPECT_EQ(rig.passes, 2);

    rig.browser->stop();
    EXPECT_EQ(rig.browser->state().get(), BrowseState::idle());
    EXPECT_EQ(rig.bonjourBrowser().cancels, 1);
    // A pass that ends after stop() is not applied, and no new one begins.
    rig.answerPass({});
    rig.queue.advance(10s);
    EXPECT_EQ(rig.passes, 2);
    // The row of the first pass is still there; applying the late, empty one would have left none.
    EXPECT_EQ(rig.browser->streams().get().size(), 1u);
}

TEST(VXStreamBrowser, AStationSeenByBonjourAndByProbeIsListedOnceAsThisDevice) {
    BrowserRig rig;
    rig.browser->start();
    const auto station = info("0a1b2c3d");
    rig.publish({bonjourResult(station)});
    ASSERT_EQ(rig.browser->streams().get().size(), 1u);
    EXPECT_FALSE(rig.browser->streams().get()[0].info.isThisDevice);
    EXPECT_EQ(rig.browser->streams().get()[0].endpoint,
              NetworkEndpoint::service("Korvalin \u00b7 Studio", "_kr-stream._tcp"));

    auto mine = station;
    mine.isThisDevice = true;
    // Three sightings share one sid. The loopback row replaces the Bonjour one, and of two
    // loopback rows the first wins, so neither the name "Later" nor port 47491 shows up.
    rig.answerPass({loopbackRow(mine, 47490), loopbackRow(info("0a1b2c3d", "Later"), 47491)});
    ASSERT_EQ(rig.browser->streams().get().size(), 1u);
    const auto& row = rig.browser->streams().get()[0];
    EXPECT_TRUE(row.info.isThisDevice);
    EXPECT_EQ(row.endpoint, NetworkEndpoint::hostPort("127.0.0.1", 47490));
    EXPECT_EQ(row.label, "KORVALIN \u2014 Studio (this device)");
}

TEST(VXStreamBrowser, BadTXTRecordsAreSkippedAndAnUnchangedSetDoesNotNotify) {
    BrowserRig rig;
    rig.browser->start();
    auto notKorvalin = bonjourResult(info("11111111"), "Printer");
    // A record counts only if its "kr" entry is there and holds the expected marker; this one
    // lacks it, the next has another value.
    notKorvalin.txt.erase("kr");
    auto wrongMarker = bonjourResult(info("22222222"), "Other");
    wrongMarker.txt["kr"] = "2";
    const auto good = bonjourResult(info("0a1b2c3d"));
    // The good record stands between the bad ones, so skipping one must not end the scan.
    rig.publish({notKorvalin, good, wrongMarker});
    EXPECT_EQ(rig.labels(), std::vector<std::string>{"KORVALIN \u2014 Studio"});
    const int after = rig.notifications;

    // A merge that finds the same Bonjour-only list tells no one.
    rig.answerPass({});
    EXPECT_EQ(rig.notifications, after);
    // A vanished service leaves at once.
    rig.publish({});
    EXPECT_TRUE(rig.browser->streams().get().empty());
}

TEST(VXStreamBrowser, ExcludedSIDsNeverReachTheListOrFind) {
    BrowserRig rig(true, {"0a1b2c3d"});
    rig.browser->start();
    rig.publish({bonjourResult(info("0a1b2c3d")), bonjourResult(info("7f2e3d4c", "Marlo"))});
    EXPECT_EQ(rig.labels(), std::vector<std::string>{"MARLO \u2014 Studio"});
    // The outer optional tells whether the callback ran, the inner one whether it found a station.
    // An excluded sid must give a call with nothing in it.
    std::optional<std::optional<Found>> answer;
    rig.browser->find("0a1b2c3d", 0.3, [&](auto found) { answer = found; });
    rig.queue.advance(1s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);

    rig.browser->setExcludeSIDs({});
    // No second publish is made, yet both stations are listed: lifting the exclusion brings back a
    // station that Bonjour had already reported.
    rig.answerPass({});
    EXPECT_EQ(rig.browser->streams().get().size(), 2u);
}

TEST(VXStreamBrowser, EqualLabelsGetTheirSIDsAndTheListSortsByCodePoints) {
    BrowserRig rig;
    rig.browser->start();
    // "KORVALIN — Studio" twice (app names differ only in case); a third apart.
    rig.publish({bonjourResult(info("7f2e3d4c", "korvalin"), "b"),
                 bonjourResult(info("0a1b2c3d", "Korvalin"), "a"),
                 bonjourResult(info("99999999", "Korvalin", "Loft"), "c")});
    // Equal labels get the first three characters of their sid in capitals: 0a1b2c3d gives 0A1.
    // The Loft label is unique and stays plain.
    EXPECT_EQ(rig.labels(),
              (std::vector<std::string>{"KORVALIN \u2014 Loft", "KORVALIN \u2014 Studio \u00b7 0A1",
                                        "KORVALIN \u2014 Studio \u00b7 7F2"}));

    // This device first; then app name, then device, by code points of NFC.
    rig.publish({bonjourResult(info("00000001", "beta"), "1"),
                 bonjourResult(info("00000002", "alpha"), "2"),
                 bonjourResult(info("00000003", "Alpha", "Z"), "3"),
                 bonjourResult(info("00000004", "Caf\u00e9", "b"), "4"),
                 bonjourResult(info("00000005", "Cafe\u0301", "a"), "5")});
    rig.answerPass({loopbackRow(info("00000006", "zeta", "here", true), 47490)});
    std::vector<std::string> order;
    for (const auto& found : rig.browser->streams().get())
        order.push_back(found.info.sid);
    EXPECT_EQ(order, (std::vector<std::string>{"00000006", "00000003", "00000005", "00000004",
                                               "00000002", "00000001"}));
}

TEST(VXStreamBrowser, FindStartsAnIdleBrowserAndStopsItAfterButLeavesARunningOneRunning) {
    {
        BrowserRig rig;
        std::optional<std::optional<Found>> answer;
        rig.browser->find("0a1b2c3d", 5, [&](auto found) { answer = found; });
        EXPECT_EQ(rig.browser->state().get(), BrowseState::browsing());
        rig.queue.advance(250ms);
        EXPECT_FALSE(answer);
        rig.answerPass({loopbackRow(info("0a1b2c3d", "Korvalin", "Studio", true), 47490)});
        // The row is there after answerPass, but find may take up to 100 ms more to report it.
        rig.queue.advance(100ms);
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ((*answer)->endpoint, NetworkEndpoint::hostPort("127.0.0.1", 47490));
        // Find started this browser, so it also stops it.
        EXPECT_EQ(rig.browser->state().get(), BrowseState::idle());
    }
    {
        BrowserRig rig;
        rig.browser->start();
        std::optional<std::optional<Found>> answer;
        rig.browser->find("0a1b2c3d", 0, [&](auto found) { answer = found; });
        ASSERT_TRUE(answer); // timeout 0: one look, at once
        EXPECT_FALSE(*answer);
        // Cleared so that the checks below see only the second call.
        answer.reset();
        rig.browser->find("0a1b2c3d", 1, [&](auto found) { answer = found; });
        // Nothing may come at 900 ms; the empty answer is due when the full second has passed.
        rig.queue.advance(900ms);
        EXPECT_FALSE(answer);
        rig.queue.advance(100ms);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(*answer);
        // This browser ran before find was called and must outlive it.
        EXPECT_EQ(rig.browser->state().get(), BrowseState::browsing());
    }
}

TEST(VXStreamBrowser, BrowseStatesAndLoopbackRowsWithoutBonjourOrWhenRefused) {
    {
        BrowserRig rig(false);
        rig.browser->start();
        EXPECT_TRUE(rig.bonjour->browsers.empty());
        // Loopback passes alone count as browsing.
        EXPECT_EQ(rig.browser->state().get(), BrowseState::browsing());
        rig.answerPass({loopbackRow(info("0a1b2c3d", "Korvalin", "Studio", true), 47490)});
        EXPECT_EQ(rig.browser->streams().get().size(), 1u);
    }
    {
        BrowserRig rig;
        rig.browser->start();
        rig.bonjourBrowser().report(BonjourBrowser::State::refused());
        rig.queue.runDue();
        EXPECT_EQ(rig.browser->state().get(), BrowseState::denied());
        // A refusal concerns Bonjour only; the rows of a pass are still merged in.
        rig.answerPass({loopbackRow(info("0a1b2c3d", "Korvalin", "Studio", true), 47490)});
        EXPECT_EQ(rig.browser->streams().get().size(), 1u);
        rig.bonjourBrowser().report(BonjourBrowser::State::failed("daemon gone"));
        // A report reaches the browser through the queue, so the state changes only when the queue
        // runs.
        rig.queue.runDue();
        EXPECT_EQ(rig.browser->state().get(), BrowseState::failed("daemon gone"));
        // A hand-over that arrives after stop() is dropped.
        rig.bonjourBrowser().report(BonjourBrowser::State::browsing());
        rig.browser->stop();
        rig.queue.runDue();
        // Had the queued report been applied, the state would be browsing again.
        EXPECT_EQ(rig.browser->state().get(), BrowseState::idle());
    }
}

} // namespace
} // namespace kr
