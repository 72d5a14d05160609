// The broadcast switch on real sockets: its sender listens on the
// application's own loopback port 47490, so these tests hold that port's lock.

#include "State/LANBroadcastStore.h"

#include "KorvalinStream/VXStreamCodec.h"
#include "KorvalinStream/VXStreamIdentity.h"
#include "KorvalinStream/VXStreamRing.h"
#include "Platform/Files/ReadFile.h"
#include "Platform/Time/HostClock.h"
#include "State/LANBroadcastSender.h"
#include "support/AllocationCounter.h"
#include "support/EngineRig.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/StreamPeer.h"
#include "support/TempDir.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;
using test::StreamPeer;
using Clock = VirtualAudioHardware::Clock;
using Frame = VXStreamFrame;

constexpr uint16_t port = 47490;
// The tests read and write this key in the defaults directly, beside the store, so it has to be
// the one the store uses.
constexpr const char* key = "skyrra.output.enabled";

// A state folder for the stream identity, fresh defaults, and the engine's
// main queue installed as the process's for the sender's status callbacks.
class LANBroadcastStoreTest : public testing::Test {
protected:
    explicit LANBroadcastStoreTest(Clock clock = Clock::manual) : rig(true, clock) {
        MainQueue::install(&rig.queue);
    }
    ~LANBroadcastStoreTest() override {
        // The engine lets go of the sender last; its tear-down still posts.
        rig.engine.reset();
        // The queue belongs to rig, which is destroyed after this body, so the process must not
        // keep its address.
        MainQueue::install(nullptr);
    }

    AudioEngine& build(double sampleRate = 0) {
        auto config = test::EngineRig::smallConfig();
        config.sampleRate = sampleRate;
        return rig.build(config);
    }
    // Once a sender exists, its status reaches the line through callbacks on the main queue. A
    // plain read right after a change can still show the old text, so this runs the queue while it
    // waits.
    bool lineBecomes(const LANBroadcastStore& store, const std::string& line) {
        return test::eventuallyOnMain(rig.queue, [&] { return store.statusLine().get() == line; });
    }
    // The file sits below XDG_STATE_HOME, which the fixture points at its own folder, and its name
    // ends in the identity's app name.
    std::filesystem::path sidFile() const {
        return state / "Korvalin" / "KorvalinStream" / "sid.korvalin-mac";
    }

    // The order of these members matters: the folder must exist before the variable is set to its
    // path, and both come before the rig, so an engine built later already sees the test's state
    // folder.
    test::TempDir state;
    test::ScopedEnv stateHome{"XDG_STATE_HOME", state.path().string()};
    test::TempDir folder;
    UserDefaults defaults{folder / "defaults.json"};
    test::EngineRig rig;
};

TEST_F(LANBroadcastStoreTest, ASwitchBeforeTheEngineIsStoredAndAttachStartsItPaused) {
    AudioEngine& engine = build();
    LANBroadcastStore store(defaults);
    EXPECT_FALSE(store.enabled().get());
    EXPECT_EQ(store.statusLine().get(), "BROADCAST OFF");

    // Switching off what is already off still writes: the key now holds false, where a fresh
    // defaults file has no value.
    store.setEnabled(false);
    EXPECT_EQ(store.statusLine().get(), "BROADCAST OFF");
    EXPECT_EQ(defaults.get<bool>(key), false);
    store.setEnabled(true);
    // The switch is on but there is no engine to take audio from, so the line says it is waiting.
    EXPECT_EQ(store.statusLine().get(), "WAITING FOR AUDIO…");
    EXPECT_EQ(defaults.get<bool>(key), true);
    EXPECT_EQ(store.sender(), nullptr); // nothing is built before the engine

    // Attaching builds the sender and, as the switch is on, starts it. The engine itself has not
    // been started, so the sender is paused. Its state can be read at once, while the line follows
    // when the queue runs.
    store.attach(engine);
    EXPECT_TRUE(store.enabled().get());
    ASSERT_NE(store.sender(), nullptr);
    EXPECT_EQ(store.sender()->status().state, LanSenderStatus::State::paused);
    EXPECT_TRUE(lineBecomes(store, "BROADCAST PAUSED"));
}

TEST_F(LANBroadcastStoreTest, AttachReadsTheStoredSwitch) {
    // `stored` prepares the defaults and the identity file before the store exists. An empty
    // `storedAfter` means that the key gives no bool after the attach.
    struct Case {
        const char* name;
        std::function<void(UserDefaults&, const std::filesystem::path& sidFile)> stored;
        bool enabled;
        const char* line;
        std::optional<bool> storedAfter;
    };
    // A string under the key does not count as on, and attach leaves it alone: had false been
    // written over it, the last check would find false and not an empty value.
    const Case cases[] = {
        {"nothing stored", [](auto&, auto&) {}, false, "BROADCAST OFF", std::nullopt},
        {"stored true", [](auto& d, auto&) { d.set(key, true); }, true, "BROADCAST PAUSED", true},
        {"stored true, identity reset",
         [](auto& d, auto& file) {
             // Makes an identity with these defaults and then deletes its file. The case above has
             // no file either and stays on, so it is the earlier identity() call that makes the
             // difference: attach then turns the switch off and stores false over the true.
             VXStream::identity("korvalin-mac", d, std::nullopt);
             std::filesystem::remove(file);
             d.set(key, true);
         },
         false, "BROADCAST OFF", false},
        {"a string", [](auto& d, auto&) { d.set(key, std::string("yes")); }, false, "BROADCAST OFF",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir caseFolder;
        UserDefaults caseDefaults(caseFolder / "defaults.json");
        // The state folder is shared by the cases, so an identity left by one would reach the
        // next. This has to run before the case prepares its own.
        std::filesystem::remove_all(state.path() / "Korvalin");
        c.stored(caseDefaults, sidFile());
        AudioEngine& engine = build();
        {
            LANBroadcastStore store(caseDefaults);
            store.attach(engine);
            EXPECT_EQ(store.enabled().get(), c.enabled);
            EXPECT_TRUE(lineBecomes(store, c.line)) << store.statusLine().get();
            EXPECT_EQ(caseDefaults.get<bool>(key), c.storedAfter);
            // The identity the sender carries is the one on disk.
            EXPECT_EQ(readWholeFile(sidFile()), store.sender()->sender().config().sid);
        }
        // The store is already gone here, at the end of the inner block, and the engine follows it
        // so that the next case builds a new one.
        rig.engine.reset();
    }
}

TEST_F(LANBroadcastStoreTest, WhileOffTheSenderTakesNoBlocksAndOnceOnItSendsThem) {
    AudioEngine& engine = build();
    LANBroadcastStore store(defaults);
    store.attach(engine);
    engine.start();
    // This reference is kept across setEnabled() below, so the counts before and after come from
    // one and the same sender.
    const VXStreamSender& sender = store.sender()->sender();
    // Sized for 192 kHz whatever the engine's rate.
    EXPECT_EQ(sender.ring().capacity(), 262144);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(rig.pull(512), 1);
    // 20 pulls of 512 frames have gone by. Nothing pending shows that none was taken, and nothing
    // dropped shows that none was offered and refused.
    EXPECT_EQ(sender.ring().pendingFrames(), 0);
    EXPECT_EQ(sender.ring().droppedFrames(), 0);

    store.setEnabled(true);
    // The destination's listener comes up on the sender's queue.
    EXPECT_TRUE(test::eventuallyOnMain(rig.queue, [&] {
        return store.statusLine().get().starts_with("BROADCASTING");
    })) << store.statusLine().get();
    // 10,240 frames would fill 21 packets of 480 at 48 kHz. Asking for 10 leaves room for those
    // that are still on their way.
    for (int i = 0; i < 20; ++i)
        rig.pull(512);
    EXPECT_TRUE(test::eventually([&] { return sender.status().packetsSent >= 10; }));
}

TEST_F(LANBroadcastStoreTest, ThePushOfARenderBufferAllocatesNothing) {
    LANBroadcastSender sender(
        VXStreamSender::Config::make("korvalin-mac", "Korvalin", VXStream::Kind::output,
                                     VXStream::TimeRef::output, "Studio", "5e1d0c3a"),
        8192, 192000);
    // Started before the counter exists, so whatever starting allocates is not counted. The sample
    // vectors are made outside the counted block for the same reason.
    sender.sender().start();
    const std::vector<float> left(512, 0.25f), right(512, -0.25f);
    // The stamp moves on by 10,666,667 ns a buffer, the length of 512 frames at 48,000 Hz, so the
    // pushes form one unbroken stream.
    uint64_t hostTime = hostTimeNanos();
    {
        // Counts for this thread alone, the one that calls push(). The 600 pushes carry 307,200
        // frames.
        test::AllocationCounter counter(std::this_thread::get_id());
        // Enough buffers to wrap the ring's stamps and samples.
        for (int i = 0; i < 600; ++i, hostTime += 10'666'667)
            sender.push(left.data(), right.data(), 512, hostTime, 48000);
        EXPECT_EQ(counter.count(), 0);
    }
    sender.sender().stop();
}

// The whole road: the engine renders on the virtual device's own clock at
// 44,100 Hz and a listener on the loopback port hears 48 kHz packets.
class LANBroadcastEndToEndTest : public LANBroadcastStoreTest {
protected:
    // On the real-time clock the device asks for buffers itself, so the test below never calls
    // pull().
    LANBroadcastEndToEndTest() : LANBroadcastStoreTest(Clock::realTime) {}

    // The next frame that is not audio, or none when the stream ends first.
    static std::optional<Frame> nextControl(StreamPeer& peer) {
        // Reading uses frames up: audio passed over here is gone, and nextAudio() drops control
        // frames in the same way. A test therefore has to ask for frames in the order in which the
        // sender emits them.
        while (auto bytes = peer.readFrame()) {
            auto frame = parse(*bytes);
            if (!std::holds_alternative<Frame::Audio>(frame.value)) return frame;
        }
        return std::nullopt;
    }
    static std::optional<VXStreamAudioHeader> nextAudio(StreamPeer& peer) {
        while (auto bytes = peer.readFrame()) {
            auto frame = parse(*bytes);
            // The header is returned as a copy because `audio` points into a frame that ends with
            // this pass of the loop.
            if (auto* audio = std::get_if<Frame::Audio>(&frame.value)) return audio->header;
        }
        return std::nullopt;
    }
    static Frame parse(const StreamPeer::Bytes& bytes) {
        // readFrame() hands over the prefix together with the frame, and the codec's parser
        // expects the bytes after it.
        auto frame = VXStreamCodec::parse(std::span(bytes).subspan(VXStreamCodec::prefixBytes));
        EXPECT_TRUE(frame);
        // A frame that does not parse fails the test and turns into Unknown. That is not audio, so
        // nextControl() returns it instead of skipping it.
        return frame ? *frame : Frame{Frame::Unknown{}};
    }
    static Frame stateFrame(VXStream::StreamState state) { return {Frame::State{state}}; }
};

TEST_F(LANBroadcastEndToEndTest, AListenerHearsTheEngineThroughPausesAndTheFarewell) {
    AudioEngine& engine = build(44100);
    LANBroadcastStore store(defaults);
    store.attach(engine);
    store.setEnabled(true);
    engine.start();

    StreamPeer peer(port);
    ASSERT_TRUE(peer.connected());
    // The listener speaks first: it subscribes, and the first frame it then reads has to be the
    // hello.
    peer.write(VXStreamCodec::encodeSub({.app = "kerfin", .an = "Kerfin", .dev = "Desk"}));
    const auto greeting = peer.readFrame();
    ASSERT_TRUE(greeting);
    // Kept in a variable of its own because `hello` points into it.
    const Frame first = parse(*greeting);
    const auto* hello = std::get_if<Frame::Hello>(&first.value);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->hello.app, "korvalin-mac");
    EXPECT_EQ(hello->hello.an, "Korvalin");
    // The rate on the wire is 48,000 although the engine runs at 44,100, and 480 frames make a
    // packet of 10 ms.
    EXPECT_EQ(hello->hello.rate, 48000);
    EXPECT_EQ(hello->hello.frames, 480);
    EXPECT_EQ(hello->hello.tref, "out");
    EXPECT_EQ(hello->hello.os, "linux");
    EXPECT_EQ(readWholeFile(sidFile()), hello->hello.sid);

    auto audio = nextAudio(peer);
    ASSERT_TRUE(audio);
    // Each packet must start exactly 480 samples after the one before, for example 960 after 480,
    // so a lost or repeated packet fails here.
    for (int i = 0; i < 5; ++i) {
        const auto next = nextAudio(peer);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->sampleIndex, audio->sampleIndex + 480);
        audio = next;
    }
    // Without an Avahi daemon the line goes on to say the stream stays here.
    EXPECT_TRUE(test::eventuallyOnMain(rig.queue, [&] {
        // The line shows the name the listener gave, in capitals.
        return store.statusLine().get().starts_with("BROADCASTING · KERFIN (this device)");
    })) << store.statusLine().get();

    engine.stop();
    EXPECT_EQ(nextControl(peer), stateFrame(VXStream::StreamState::paused));
    EXPECT_TRUE(lineBecomes(store, "BROADCAST PAUSED"));
    engine.start();
    EXPECT_EQ(nextControl(peer), stateFrame(VXStream::StreamState::live));
    const auto resumed = nextAudio(peer);
    ASSERT_TRUE(resumed);
    // The first audio after a pause is marked as a break, so a listener does not join it to what
    // it heard before.
    EXPECT_TRUE(resumed->isDiscontinuity());

    // Re-targeting the output pauses the broadcast as any stop does.
    engine.retargetDevices(std::nullopt, std::nullopt);
    EXPECT_EQ(nextControl(peer), stateFrame(VXStream::StreamState::paused));
    // Re-targeting leaves the engine stopped, so it takes another start() before the stream goes
    // live.
    engine.start();
    EXPECT_EQ(nextControl(peer), stateFrame(VXStream::StreamState::live));
    ASSERT_TRUE(nextAudio(peer));

    store.setEnabled(false);
    // Switching off sets the line within the call, so there is no wait here as there is after an
    // engine stop.
    EXPECT_EQ(store.statusLine().get(), "BROADCAST OFF");
    // The last packet may still go out; then only the farewell, and the end.
    std::vector<StreamPeer::Bytes> control;
    // Reads to the end of the stream and keeps the raw bytes, so the comparison below covers the
    // prefix too and fails on any second control frame.
    while (auto bytes = peer.readFrame())
        if (!std::holds_alternative<Frame::Audio>(parse(*bytes).value)) control.push_back(*bytes);
    EXPECT_EQ(control, std::vector<StreamPeer::Bytes>{VXStreamCodec::encodeBye()});
    EXPECT_TRUE(peer.ended());
}

} // namespace
} // namespace kr
