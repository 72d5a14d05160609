// The listener and the state output on real loopback sockets, with liblo's
// command-line peers.
#include "Input/ActionRegistry.h"
#include "Input/BindingStore.h"
#include "Input/InputMonitor.h"
#include "OSC/OSCController.h"
#include "OSC/OSCEncode.h"
#include "OSCReceived.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/LooperState.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"
#include "support/ScopedDefaults.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace kr {
namespace {

using asio::ip::udp;
using test::printedBy;
using testing::HasSubstr;

// A port no one holds right now.
uint16_t freePort() {
    asio::io_context context;
    // Port 0 lets the system choose; the socket closes on return, which leaves the number for the
    // caller to bind.
    udp::socket socket(context, {udp::v4(), 0});
    return socket.local_endpoint().port();
}

// Datagrams are read on the controller's own queue, but what they do waits on the manual main
// queue until the test runs it. So a test can look at the state in between, with messages read and
// not yet dispatched.
class OSCListenerTest : public testing::Test {
protected:
    OSCListenerTest() { MainQueue::install(&queue); }
    ~OSCListenerTest() override {
        osc.reset();
        MainQueue::install(nullptr);
    }
    // Standard output while the condition comes true on the main queue.
    std::string printedUntil(const std::function<bool()>& condition) {
        bool met = false;
        std::string printed = printedBy([&] { met = test::eventuallyOnMain(queue, condition); });
        EXPECT_TRUE(met) << printed;
        return printed;
    }
    void oscsend(const std::vector<std::string>& message) {
        std::vector<std::string> argv{"oscsend", "127.0.0.1", std::to_string(port)};
        argv.insert(argv.end(), message.begin(), message.end());
        test::ChildProcess sender(argv);
        // The sender has exited by then, so its datagram is on its way when this returns. A failed
        // ASSERT leaves only this helper, not the test.
        ASSERT_EQ(sender.waitForExit(std::chrono::seconds(60)), 0);
    }

    ManualMainQueue queue;
    test::LooperRig looper;
    LooperState state;
    uint16_t port = freePort();
    std::shared_ptr<OSCController> osc = std::make_shared<OSCController>(looper.actions, port);
};

TEST_F(OSCListenerTest, MessagesFromLibloArriveAndAreDispatched) {
    EXPECT_EQ(printedBy([&] { osc->start(); }),
              "OSC: listening on udp/" + std::to_string(port) + " (this computer only)\n");
    InputMonitor monitor;
    osc->monitor = &monitor;
    monitor.monitoredSource = BindingSource::osc;
    oscsend({"/kr/x", "ifsTFNI", "7", "2.5", "hi"});
    printedUntil([&] { return monitor.lastOSC.get().has_value(); });
    EXPECT_EQ(monitor.lastOSC.get()->argsPretty, "7 2.5 \"hi\" T F");
    // While it is monitored, OSC fires nothing, so monitoring has to end before playStop is sent.
    monitor.monitoredSource = std::nullopt;
    osc->monitor = nullptr;

    oscsend({"/kr/playStop", "i", "1"});
    printedUntil([&] { return looper.transport.isPlaying; });
    EXPECT_EQ(osc->flowCount(), 2u) << "each oscsend sends from a port of its own";

    // This computer's IPv6 loopback, where the machine has one.
    asio::io_context context;
    udp::socket six(context);
    asio::error_code noIPv6;
    six.open(udp::v6(), noIPv6);
    if (noIPv6) return;
    six.send_to(asio::buffer(OSCEncode::message("/kr/playStop", {})),
                {asio::ip::address_v6::loopback(), port});
    printedUntil([&] { return !looper.transport.isPlaying; });
}

TEST_F(OSCListenerTest, BadDatagramsHarmNothingThatFollows) {
    osc->start();
    asio::io_context context;
    udp::socket sender(context, {udp::v4(), 0});
    const udp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    std::vector<std::vector<uint8_t>> garbage{
        {0x00},
        {'/', 'k', 'r'},
        std::vector<uint8_t>{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0},
    };
    // A bundle whose element runs past its end, and 64 KB of nested headers.
    std::vector<uint8_t> cut = OSCEncode::bundle({OSCEncode::message("/kr/eat", {})}, 1);
    // The element's size fills bytes 16 to 19, after the 8-byte name and the 8-byte time tag. It
    // was 12; its last byte now says 127, though 12 bytes follow.
    cut[19] = 0x7F;
    garbage.push_back(cut);
    std::vector<uint8_t> nested;
    // Each level adds 20 bytes, a 16-byte empty bundle and a size, so the loop ends at 3249 levels
    // and 64,980 bytes. Every size claims 0xFFE0, or 65,504 bytes, more than the whole datagram
    // holds.
    while (nested.size() + 20 < 65000) {
        for (uint8_t b : OSCEncode::bundle({}, 1))
            nested.push_back(b);
        for (uint8_t b : {0x00, 0x00, 0xFF, 0xE0})
            nested.push_back(b);
    }
    garbage.push_back(nested);
    for (const auto& datagram : garbage)
        sender.send_to(asio::buffer(datagram), to);
    // Sent last from the same socket: playing starts only if the listener outlived all of the
    // above.
    sender.send_to(asio::buffer(OSCEncode::message("/kr/playStop", {int64_t{1}})), to);
    printedUntil([&] { return looper.transport.isPlaying; });
}

// The owner lets go while the listener is busy with a datagram: the controller
// must still be destroyed here, not on its own queue's thread.
TEST_F(OSCListenerTest, LetGoWhileDatagramsArriveIsSafe) {
    for (int round = 0; round < 20; ++round) {
        const uint16_t at = freePort();
        auto busy = std::make_shared<OSCController>(looper.actions, at);
        busy->start();
        std::atomic<bool> sending = true;
        std::thread sender([&] {
            asio::io_context context;
            udp::socket socket(context, {udp::v4(), 0});
            const auto datagram = OSCEncode::message("/kr/inputVol", {0.5f});
            asio::error_code ignored;
            while (sending)
                socket.send_to(asio::buffer(datagram), {asio::ip::address_v4::loopback(), at}, 0,
                               ignored);
        });
        // A counted flow shows that the listener has begun to take datagrams, so the reset falls
        // amid traffic.
        ASSERT_TRUE(test::eventually([&] { return busy->flowCount() > 0; }));
        busy.reset();
        sending = false;
        sender.join();
        // Work the listener left on the main queue runs after its controller is gone and must cope
        // with that.
        queue.runDue();
    }
}

TEST_F(OSCListenerTest, ATakenPortIsSaidAndAStoppedListenerReadsNothing) {
    osc->start();
    auto second = std::make_shared<OSCController>(looper.actions, port);
    EXPECT_THAT(printedBy([&] { second->start(); }),
                HasSubstr("OSC: failed to start listener on port " + std::to_string(port) + ": "));
    EXPECT_EQ(printedBy([&] { OSCController(looper.actions, 0).start(); }),
              "OSC: invalid port 0\n");

    // A message read but not yet dispatched when the controller goes.
    oscsend({"/kr/playStop"});
    // The work is queued but not run: nothing here drains the queue until the controller has been
    // stopped and destroyed.
    ASSERT_TRUE(test::eventually([&] { return queue.pending() > 0; }));
    EXPECT_EQ(printedBy([&] { osc->stop(); }), "OSC: listener cancelled\n");
    osc.reset();
    queue.runDue();
    EXPECT_FALSE(looper.transport.isPlaying);
    // The port is free again: the stopped listener holds it no more.
    asio::io_context context;
    udp::socket again(context);
    asio::error_code error;
    again.open(udp::v4());
    // Bound without asking for address reuse, so a socket still holding the port would make this
    // fail.
    again.bind({udp::v4(), port}, error);
    EXPECT_FALSE(error) << error.message();
}

// The drops said in the lines printed so far.
uint64_t droppedIn(const std::string& printed) {
    const std::regex said("OSC: dropped (\\d+) messages: too many were waiting\n");
    uint64_t total = 0;
    for (std::sregex_iterator it(printed.begin(), printed.end(), said), end; it != end; ++it)
        total += std::stoull((*it)[1]);
    return total;
}

TEST_F(OSCListenerTest, AFloodWaitsInABoundedInboxWhereTheNewestValueWins) {
    osc->start();
    ActionRegistry registry;
    int pressed = 0;
    registry.registerAction({.id = "count", .name = "Count", .press = [&] { ++pressed; }});
    osc->registry = &registry;
    // One value, 1500 presses and two newer values go in one bundle. Each element takes 28 bytes
    // with its size, so the bundle is 42,100 bytes and fits one datagram. The value after press
    // 1400 comes when the presses have already filled their 1024 places, yet it replaces the one
    // waiting.
    std::vector<OSCEncode::Bytes> flood{OSCEncode::message("/kr/inputVol", {0.25f})};
    for (int i = 0; i < 1500; ++i) {
        flood.push_back(OSCEncode::message("/kr/action/count", {}));
        if (i == 700 || i == 1400) flood.push_back(OSCEncode::message("/kr/inputVol", {0.75f}));
    }
    asio::io_context context;
    udp::socket sender(context, {udp::v4(), 0});
    const udp::endpoint to(asio::ip::make_address("127.0.0.1"), port);

    // Nothing runs on the main thread meanwhile: a value and the presses up to
    // the inbox's capacity wait; the playVol finds the room kept for values.
    const size_t presses = OSCInbox::kCapacity;
    const uint64_t expected = 1500 - presses;
    const std::string printed = printedBy([&] {
        sender.send_to(asio::buffer(OSCEncode::bundle(flood, 1)), to);
        sender.send_to(asio::buffer(OSCEncode::message("/kr/playVol", {1.0f})), to);
        // Every press read, and the playVol behind them.
        const size_t waiting = presses * OSCInbox::bytesOf({"/kr/action/count", {}}) +
                               OSCInbox::bytesOf({"/kr/inputVol", {0.75f}}) +
                               OSCInbox::bytesOf({"/kr/playVol", {1.0f}});
        ASSERT_TRUE(test::eventually(
            [&] { return osc->droppedCount() == expected && osc->bytesWaiting() == waiting; }));
        looper.transport.playVol = 0.5f;
        queue.runDue();
        EXPECT_EQ(pressed, static_cast<int>(presses));
        // A stored volume is twice the argument: 0.75 gives 1.5, where the oldest value would have
        // given 0.5.
        EXPECT_FLOAT_EQ(looper.transport.inputVol, 1.5f) << "the newest of three values";
        EXPECT_FLOAT_EQ(looper.transport.playVol, 2.0f) << "sent after the flood, yet it lands";

        // Drained, the inbox takes messages again.
        sender.send_to(asio::buffer(OSCEncode::message("/kr/action/count", {})), to);
        EXPECT_TRUE(test::eventuallyOnMain(
            queue, [&] { return pressed == static_cast<int>(presses) + 1; }));
        // Stopped inside the capture, so that drops not yet said are printed where they can be
        // counted.
        osc->stop();
    });
    EXPECT_EQ(droppedIn(printed), expected) << "every drop said by the time it stops\n" << printed;
    osc->registry = nullptr;
}

// A message of `tags` (after the comma) that take no data.
std::vector<uint8_t> tagged(const std::string& address, const std::string& tags) {
    std::vector<uint8_t> bytes;
    for (const std::string& text : {address, "," + tags}) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        // Adds one to four zeros: the 5 bytes of "/kr/x" get 3, a length divisible by four gets 4.
        bytes.resize(bytes.size() + 4 - text.size() % 4, 0);
    }
    return bytes;
}

// Hostile senders while the main thread is busy: what waits stays within the
// budget, refusals are counted, and a real fader sent last still lands.
TEST_F(OSCListenerTest, HostileDatagramsWaitWithinTheBudgetAndARealFaderLands) {
    osc->start();
    asio::io_context context;
    udp::socket sender(context, {udp::v4(), 0});
    const udp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    // Each datagram is read whole before the next goes, so that the kernel
    // drops none: its reading has begun once the counts move, and has ended
    // once the queue is free again.
    const auto send = [&](const std::vector<uint8_t>& datagram) {
        // Taken before the send, or a quick listener could move the counts first. The datagram has
        // to change one of them, by a drop or by bytes kept, or the wait runs out.
        const auto before = std::pair(osc->droppedCount(), osc->bytesWaiting());
        sender.send_to(asio::buffer(datagram), to);
        ASSERT_TRUE(test::eventually(
            [&] { return std::pair(osc->droppedCount(), osc->bytesWaiting()) != before; }));
        osc->queue().sync([] {});
    };
    // Numbers 1000 to 2023, as many as the inbox has places for values: had these taken them all,
    // the real fader sent next would be refused.
    std::vector<OSCEncode::Bytes> madeUpTracks;
    for (int i = 0; i < 1024; ++i)
        madeUpTracks.push_back(
            OSCEncode::message("/kr/track/" + std::to_string(1000 + i) + "/vol", {0.5f}));
    const auto deep = [](std::vector<uint8_t> bytes) {
        // Each level adds 20 bytes, so 3000 of them around the 76-byte message come to 60,076
        // bytes, still one datagram.
        for (int level = 0; level < 3000; ++level)
            bytes = OSCEncode::bundle({bytes}, 1);
        return bytes;
    };

    const std::string printed = printedBy([&] {
        for (int i = 0; i < 20; ++i)
            send(tagged("/kr/playStop", std::string(65'000, 'T')));
        EXPECT_EQ(osc->droppedCount(), 20u) << "refused, each once";
        for (int i = 0; i < 20; ++i)
            send(OSCEncode::message("/kr/" + std::string(65'000, 'a'), {}));
        send(deep(tagged("/kr/x", std::string(65, 'T'))));
        // 20 for the tags, 20 for the addresses and one for the nested message, which counts once
        // and not once a level.
        EXPECT_EQ(osc->droppedCount(), 41u);
        EXPECT_EQ(osc->bytesWaiting(), 0u);
        // These offer 6.4 million bytes of text; one that no longer fits is counted as a drop, so
        // each send still moves a count.
        for (int i = 0; i < 100; ++i)
            send(OSCEncode::message("/kr/x", {std::string(64'000, 's')}));
        send(OSCEncode::bundle(madeUpTracks, 1));
        send(OSCEncode::message("/kr/track/0/vol", {0.25f}));
        EXPECT_LE(osc->bytesWaiting(), OSCInbox::kByteBudget + OSCInbox::kValueBytes);

        looper.transport.trackVols.store(0, 1.0f);
        queue.runDue();
        EXPECT_FLOAT_EQ(looper.transport.trackVols.load(0), 0.5f);
        osc->stop();
    });
    EXPECT_THAT(printed, HasSubstr("larger than any address takes"));
}

// A binding learned on a value address hears its press and its release, even
// when both wait in one drain; until the actions are wired, messages wait.
TEST_F(OSCListenerTest, ABoundValueAddressKeepsItsPressAndReleaseAndMessagesWaitForTheWiring) {
    test::ScopedDefaults defaults;
    // Held before the listener starts, so no message can slip through to a controller without its
    // registry.
    osc->holdMessages();
    osc->start();
    ActionRegistry registry;
    std::vector<std::string> log;
    registry.registerAction({.id = "go",
                             .name = "Go",
                             .press = [&] { log.push_back("press"); },
                             .release = [&] { log.push_back("release"); }});
    BindingStore store;
    store.bindings = {
        {.source = BindingSource::osc, .actionId = "go", .oscPath = "/kr/track/1/vol"}};

    asio::io_context context;
    udp::socket sender(context, {udp::v4(), 0});
    const udp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    const OSCInbox::Message press{"/kr/action/go", {}}, release{"/kr/action/go", {int64_t{0}}};
    sender.send_to(asio::buffer(OSCEncode::message(press.address, {})), to);
    sender.send_to(asio::buffer(OSCEncode::message(release.address, {int64_t{0}})), to);
    const size_t actionBytes = OSCInbox::bytesOf(press) + OSCInbox::bytesOf(release);
    ASSERT_TRUE(test::eventually([&] { return osc->bytesWaiting() == actionBytes; }));
    // The main queue runs while messages are held: nothing fires, and the byte count checked
    // further down shows that both still wait.
    queue.runDue();
    EXPECT_TRUE(log.empty()) << "held until the actions are wired";

    // The registry and the bindings are in place before the values are sent: a value address that
    // no binding listens to would keep its newest value alone, and the press would be lost.
    osc->registry = &registry;
    osc->setBindingStore(&store);
    sender.send_to(asio::buffer(OSCEncode::bundle({OSCEncode::message("/kr/track/1/vol", {1.0f}),
                                                   OSCEncode::message("/kr/track/1/vol", {0.0f})},
                                                  1)),
                   to);
    // Merged, the two would hold the bytes of one.
    const size_t valueBytes = 2 * OSCInbox::bytesOf({"/kr/track/1/vol", {1.0f}});
    ASSERT_TRUE(test::eventually([&] { return osc->bytesWaiting() == actionBytes + valueBytes; }));
    osc->releaseMessages();
    queue.runDue();
    // The first pair comes from the action address, the second from the binding, where 1.0 presses
    // and 0.0 releases, in the order they arrived.
    EXPECT_EQ(log, (std::vector<std::string>{"press", "release", "press", "release"}));
    osc->registry = nullptr;
    osc->setBindingStore(nullptr);
}

// A receiving socket standing in for a visualiser.
struct Receiver {
    asio::io_context context;
    udp::socket socket{context, {asio::ip::make_address("127.0.0.1"), 0}};
    uint16_t port() const { return socket.local_endpoint().port(); }
    // Returns the messages of one packet, or an empty list when none comes in time. The socket
    // does not block, so the wait is bounded by the polling.
    std::vector<test::OSCReceived> next() {
        // Larger than a UDP datagram can be, so nothing is cut off; it is shrunk to the bytes read
        // before parsing.
        std::vector<uint8_t> buffer(65536);
        socket.non_blocking(true);
        asio::error_code error;
        size_t size = 0;
        if (!test::eventually([&] {
                size = socket.receive(asio::buffer(buffer), 0, error);
                return !error;
            }))
            return {};
        buffer.resize(size);
        return test::readPacket(buffer);
    }
    // Takes a waiting packet off the socket if there is one, so a false answer also uses it up.
    // Errors other than would_block count as not empty.
    bool empty() {
        std::vector<uint8_t> buffer(65536);
        socket.non_blocking(true);
        asio::error_code error;
        socket.receive(asio::buffer(buffer), 0, error);
        return error == asio::error::would_block;
    }
};

TEST_F(OSCListenerTest, TheStateGoesOutAsOneBundlePerTick) {
    Receiver receiver;
    const std::string ready =
        "OSC-out: ready → 127.0.0.1:" + std::to_string(receiver.port()) + " at 500 Hz\n";
    std::string printed = printedBy([&] {
        osc->attachOutbound("127.0.0.1", receiver.port(), 500, state);
        // The same target attached again must not add a second timer, or each tick would send two
        // bundles.
        osc->attachOutbound("127.0.0.1", receiver.port(), 500, state);
        osc->queue().sync([] {});
    });
    EXPECT_THAT(printed, HasSubstr(ready));
    // The rate is held between 1 and 120 Hz, although the line printed above quotes the 500 asked
    // for.
    EXPECT_EQ(osc->outbound()->hz, 120);

    state.trackCount = 0;
    state.sampleRate = 48000;
    // At 120 Hz a tick falls every 8.33 ms, so 9 ms holds one, and the next 9 ms, up to 18, the
    // one at 16.67.
    queue.advance(std::chrono::milliseconds(9));
    osc->queue().sync([] {});
    auto messages = receiver.next();
    EXPECT_TRUE(receiver.empty()) << "one timer, one bundle a tick";
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].address, "/kr/transport");
    EXPECT_EQ(messages[0].args[9], OSCValue{48000.0f});
    EXPECT_EQ(messages[1].address, "/kr/bpm");
    EXPECT_EQ(messages[1].args[0], OSCValue{0.0f});
    EXPECT_EQ(messages[4].address, "/kr/flags");

    state.trackCount = 3;
    // Two entries for three tracks: the third is sent with volume 1.0 and not muted. One message a
    // track stands before the flags, so five messages become eight and track 2 sits at index 6.
    state.syncedTrackVols = {0.5f, 0.5f};
    state.syncedTrackMuted = {true, true};
    queue.advance(std::chrono::milliseconds(9));
    messages = receiver.next();
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages[6],
              (test::OSCReceived{"/kr/track/2", {1.0f, int64_t{0}, int64_t{0}, 0.0f, 0.0f}}));
    EXPECT_EQ(messages[5].args[1], OSCValue{int64_t{1}});

    EXPECT_EQ(printedBy([&] {
                  osc->detachOutbound();
                  osc->queue().sync([] {});
              }),
              "OSC-out: cancelled\n");
    queue.advance(std::chrono::seconds(1));
    osc->queue().sync([] {});
    EXPECT_TRUE(receiver.empty());

    osc->attachOutbound("127.0.0.1", receiver.port(), 0, state);
    EXPECT_EQ(osc->outbound()->hz, 1);
}

TEST_F(OSCListenerTest, OscdumpReadsOurBundle) {
    const uint16_t dumpPort = freePort();
    test::ChildProcess dump({"oscdump", std::to_string(dumpPort)});
    state.trackCount = 1;
    printedBy([&] { osc->attachOutbound("127.0.0.1", dumpPort, 30, state); });
    std::string text;
    // The flags close the bundle, so once they are printed the lines before them are too.
    const auto all = [](const std::string& seen) {
        return seen.find("/kr/flags") != std::string::npos;
    };
    ASSERT_TRUE(test::eventually([&] {
        // At 30 Hz a tick falls every 33.3 ms, so each poll brings at least one; early bundles may
        // go out before oscdump is listening.
        queue.advance(std::chrono::milliseconds(34));
        text += dump.readUntil(all, std::chrono::milliseconds(50));
        return all(text);
    })) << text;
    for (const char* line : {"/kr/transport iiiiiiiiif", "/kr/bpm fii", "/kr/meters fffff",
                             "/kr/tracks iii", "/kr/track/0 fiiff", "/kr/flags iiiiii"})
        EXPECT_THAT(text, HasSubstr(line));
}

} // namespace
} // namespace kr
