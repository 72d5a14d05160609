#include "Platform/Audio/JackAudioHardware.h"

#include "Platform/Audio/AudioOutputUnit.h"
#include "Platform/Audio/JackClients.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/Eventually.h"
#include "support/HeldJackCalls.h"
#include "support/JackDummyServer.h"
#include "support/PrintedBy.h"
#include "support/ScopedEnv.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace kr::test {
namespace {

// Another program's client on the server, with two ports each way.
class JackPeer {
public:
    JackPeer(const std::string& name, const std::string& server)
        : client_(openJackClient(name, server)) {
        if (!client_) return;
        for (const char* port : {"out_1", "out_2"})
            jack_port_register(client_, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        for (const char* port : {"in_1", "in_2"})
            jack_port_register(client_, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_activate(client_);
    }
    ~JackPeer() { leave(); }
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    explicit operator bool() const { return client_ != nullptr; }
    jack_client_t* client() const { return client_; }
    void leave() {
        if (client_) closeJackClient(std::exchange(client_, nullptr));
    }

private:
    jack_client_t* client_;
};

// Counts the slices an output unit renders and the size of the last one.
struct SliceCounter {
    std::atomic<uint64_t> slices{0};
    std::atomic<uint32_t> lastFrames{0};

    static AudioStatus render(void* context, AudioRenderFlags&, const AudioTimeStamp&,
                              uint32_t frames, AudioBufferList buffers) {
        auto& counter = *static_cast<SliceCounter*>(context);
        for (AudioBuffer& buffer : buffers)
            std::fill_n(buffer.data, frames, 0.0f);
        counter.lastFrames.store(frames);
        counter.slices.fetch_add(1);
        return kAudioNoError;
    }
};

class JackBackend : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << "jackd did not start";
        auto connected = JackAudioHardware::connect(
            queue, {.serverName = server.name(), .serverPoll = std::chrono::milliseconds(20)});
        ASSERT_TRUE(connected) << "status " << connected.error();
        hardware = std::move(*connected);
        system = deviceNamed("system").value_or(kNoAudioDevice);
        ASSERT_NE(system, kNoAudioDevice);
    }

    std::optional<AudioDeviceID> deviceNamed(const std::string& name) const {
        for (AudioDeviceID device : hardware->devices().value_or(std::vector<AudioDeviceID>{}))
            if (hardware->name(device) == name) return device;
        return std::nullopt;
    }

    // A peer's ports register one by one: it is whole once the last is listed.
    bool peerRegistered(const std::string& name) const {
        const auto found = deviceNamed(name);
        const std::vector<uint32_t> stereo{2};
        return found && hardware->streamConfiguration(*found, AudioScope::input) == stereo &&
               hardware->streamConfiguration(*found, AudioScope::output) == stereo;
    }

    bool eventuallyOnMain(const std::function<bool()>& condition) {
        return test::eventuallyOnMain(queue, condition);
    }

    AudioStatus prepare(AudioOutputUnit& unit, AudioDeviceID device, SliceCounter& counter,
                        uint32_t maxFrames = 4096) {
        for (AudioStatus status : {unit.setDevice(device), unit.setStreamFormat({48000, 2}),
                                   unit.setMaximumFramesPerSlice(maxFrames),
                                   unit.setRenderCallback(&SliceCounter::render, &counter)})
            if (status != kAudioNoError) return status;
        return unit.initialize();
    }

    // Prepares a unit on the system device whose loss reports land in `reported`.
    AudioStatus prepareReporting(AudioOutputUnit& unit, SliceCounter& counter,
                                 std::vector<AudioStatus>& reported) {
        const AudioStatus status =
            unit.setLossHandler([&reported](AudioStatus lost) { reported.push_back(lost); });
        return status != kAudioNoError ? status : prepare(unit, system, counter);
    }

    bool renders(SliceCounter& counter) {
        const uint64_t from = counter.slices.load();
        return eventually([&] { return counter.slices.load() >= from + 5; });
    }

    // The server is gone: the unit was stopped and told so once, and no
    // device is left.
    void expectLost(const AudioOutputUnit& output, const std::vector<AudioStatus>& reported) {
        EXPECT_EQ(reported, std::vector<AudioStatus>{kAudioServerUnavailable});
        EXPECT_FALSE(output.isRunning());
        EXPECT_EQ(hardware->devices(), std::vector<AudioDeviceID>{});
    }

    // The server is back: the system device keeps its id, and the unit plays
    // on it again once initialised anew, its loss told only once.
    void expectPlaysAgain(AudioOutputUnit& output, SliceCounter& counter,
                          const std::vector<AudioStatus>& reported) {
        ASSERT_TRUE(eventuallyOnMain([&] { return deviceNamed("system") == system; }));
        ASSERT_EQ(output.uninitialize(), kAudioNoError);
        ASSERT_EQ(output.initialize(), kAudioNoError);
        ASSERT_EQ(output.start(), kAudioNoError);
        EXPECT_TRUE(renders(counter));
        EXPECT_EQ(reported.size(), 1u);
    }

    // The ports of our units' clients that the server lists, as another
    // program sees them.
    static std::vector<std::string> unitPorts(const JackPeer& observer) {
        std::vector<std::string> names;
        const char** ports = jack_get_ports(observer.client(), "^korvalin-", nullptr, 0);
        for (const char** port = ports; port && *port; ++port)
            names.emplace_back(*port);
        jack_free(ports);
        return names;
    }

    // Some tests stop it.
    JackDummyServer server{256, JackDummyServer::Stoppable::yes}; // outlives the hardware and
                                                                  // the queue's work
    ManualMainQueue queue;
    std::unique_ptr<JackAudioHardware> hardware;
    AudioDeviceID system = kNoAudioDevice;
};

TEST_F(JackBackend, TheSystemDeviceReadsAsTheServerRunsIt) {
    EXPECT_EQ(hardware->uid(system), "jack:system");
    EXPECT_EQ(hardware->defaultDevice(AudioScope::output), system);
    EXPECT_EQ(hardware->defaultDevice(AudioScope::input), system);
    EXPECT_EQ(hardware->streamConfiguration(system, AudioScope::input), std::vector<uint32_t>{2});
    EXPECT_EQ(hardware->streamConfiguration(system, AudioScope::output), std::vector<uint32_t>{2});
    EXPECT_EQ(hardware->availableNominalSampleRates(system),
              (std::vector<AudioValueRange>{{48000, 48000}}));
    EXPECT_EQ(hardware->nominalSampleRate(system), 48000);
    EXPECT_EQ(hardware->bufferFrameSize(system), 256u);
    EXPECT_EQ(hardware->setBufferFrameSize(system, 1024), kAudioNoError);
    EXPECT_EQ(hardware->bufferFrameSize(system), 256u) << "the server's size rules";
    EXPECT_EQ(hardware->bufferFrameSizeRange(system).error(), kAudioUnknownProperty);
    EXPECT_EQ(hardware->inputElementName(system, 1).error(), kAudioUnknownProperty);

    // Our own clients never become devices.
    SliceCounter counter;
    AudioOutputUnit unit(*hardware);
    ASSERT_EQ(prepare(unit, system, counter), kAudioNoError);
    ASSERT_EQ(unit.start(), kAudioNoError);
    ASSERT_TRUE(renders(counter));
    EXPECT_EQ(hardware->devices(), std::vector<AudioDeviceID>{system});

    AudioOutputUnit wrongRate(*hardware);
    ASSERT_EQ(wrongRate.setDevice(system), kAudioNoError);
    ASSERT_EQ(wrongRate.setStreamFormat({44100, 2}), kAudioNoError);
    EXPECT_EQ(wrongRate.initialize(), kAudioFormatNotSupported);
}

TEST_F(JackBackend, ClientsComingAndGoingChangeTheListThroughCallbacks) {
    int listChanges = 0;
    auto list = hardware->addListener(AudioSystemProperty::deviceList, [&] { ++listChanges; });
    const std::string name = "kr-peer-" + std::to_string(::getpid());
    JackPeer peer(name, server.name());
    ASSERT_TRUE(peer);
    ASSERT_TRUE(eventuallyOnMain([&] { return peerRegistered(name) && listChanges >= 1; }));
    const AudioDeviceID device = *deviceNamed(name);
    EXPECT_EQ(hardware->uid(device), "jack:" + name);
    EXPECT_EQ(hardware->streamConfiguration(device, AudioScope::input), std::vector<uint32_t>{2});
    EXPECT_EQ(hardware->defaultDevice(AudioScope::output), system) << "hardware ports first";

    int died = 0;
    auto alive = hardware->addListener(device, AudioDeviceProperty::isAlive, [&] { ++died; });
    ASSERT_TRUE(alive);
    listChanges = 0;
    peer.leave();
    EXPECT_TRUE(eventuallyOnMain([&] { return died == 1 && listChanges >= 1; }));
    EXPECT_FALSE(deviceNamed(name));
}

TEST_F(JackBackend, ADevicePortUnregisteredUnderUsLeavesTheDeviceGone) {
    const std::string name = "kr-peer-" + std::to_string(::getpid());
    auto peer = std::make_unique<JackPeer>(name, server.name());
    ASSERT_TRUE(eventuallyOnMain([&] { return peerRegistered(name); }));
    const AudioDeviceID device = *deviceNamed(name);

    SliceCounter playing;
    AudioOutputUnit onPeer(*hardware);
    ASSERT_EQ(prepare(onPeer, device, playing), kAudioNoError);
    ASSERT_EQ(onPeer.start(), kAudioNoError);
    ASSERT_TRUE(renders(playing));
    SliceCounter waiting;
    AudioOutputUnit notStarted(*hardware);
    ASSERT_EQ(prepare(notStarted, device, waiting), kAudioNoError);

    peer.reset();
    ASSERT_TRUE(eventuallyOnMain([&] { return !deviceNamed(name); }));
    EXPECT_TRUE(renders(playing)) << "the server still runs the unit";
    EXPECT_EQ(notStarted.start(), kAudioUnknownDevice) << "its ports have gone";
    EXPECT_FALSE(notStarted.isRunning());
    AudioOutputUnit again(*hardware);
    EXPECT_EQ(prepare(again, device, waiting), kAudioUnknownDevice);

    // The user picks another device.
    SliceCounter other;
    AudioOutputUnit onSystem(*hardware);
    ASSERT_EQ(prepare(onSystem, system, other), kAudioNoError);
    ASSERT_EQ(onSystem.start(), kAudioNoError);
    EXPECT_TRUE(renders(other));
}

TEST_F(JackBackend, ABufferSizeChangeWhileRenderingKeepsTheSlicesComing) {
    SliceCounter counter;
    AudioOutputUnit unit(*hardware);
    ASSERT_EQ(prepare(unit, system, counter, 128), kAudioNoError);
    ASSERT_EQ(unit.start(), kAudioNoError);
    ASSERT_TRUE(renders(counter));
    EXPECT_EQ(counter.lastFrames.load(), 128u) << "256-frame cycles in 128-frame slices";

    JackPeer peer("kr-resizer", server.name());
    ASSERT_TRUE(peer);
    ASSERT_EQ(jack_set_buffer_size(peer.client(), 64), 0);
    EXPECT_TRUE(eventually([&] { return counter.lastFrames.load() == 64; }));
    EXPECT_TRUE(eventually([&] { return hardware->bufferFrameSize(system) == 64u; }));
    ASSERT_EQ(jack_set_buffer_size(peer.client(), 1024), 0);
    EXPECT_TRUE(eventually([&] { return hardware->bufferFrameSize(system) == 1024u; }));
    EXPECT_TRUE(renders(counter));
    EXPECT_EQ(counter.lastFrames.load(), 128u);
    EXPECT_TRUE(unit.isRunning());
}

// libjack now and then misses a client's shutdown callback when the server
// dies mid-call; another client's word then takes the device list down, so
// that the dead server's device never stays and every open is not refused.
TEST_F(JackBackend, ALossThatOnlyAnotherClientHeardClosesTheMonitorToo) {
    int listChanges = 0;
    auto list = hardware->addListener(AudioSystemProperty::deviceList, [&] { ++listChanges; });
    noteJackServerLost(); // as a client of ours would; the monitor itself heard nothing
    // The server still runs here: the list goes, and comes back with the same id.
    ASSERT_TRUE(eventuallyOnMain([&] { return listChanges >= 2; }));
    EXPECT_TRUE(eventuallyOnMain([&] { return deviceNamed("system") == system; }));
}

class JackServerLoss : public JackBackend, public testing::WithParamInterface<ServerLoss> {};

TEST_P(JackServerLoss, StopsTheUnitsAndFindsTheServerWhenItIsBack) {
    SliceCounter counter;
    AudioOutputUnit output(*hardware);
    std::vector<AudioStatus> reported;
    ASSERT_EQ(prepareReporting(output, counter, reported), kAudioNoError);
    ASSERT_EQ(output.start(), kAudioNoError);
    ASSERT_TRUE(renders(counter));
    AudioOutputUnit idle(*hardware); // initialised, never started
    ASSERT_EQ(idle.setDevice(system), kAudioNoError);
    ASSERT_EQ(idle.setStreamFormat({48000, 2}), kAudioNoError);
    ASSERT_EQ(idle.initialize(), kAudioNoError);

    int died = 0, listChanges = 0;
    auto alive = hardware->addListener(system, AudioDeviceProperty::isAlive, [&] { ++died; });
    auto list = hardware->addListener(AudioSystemProperty::deviceList, [&] { ++listChanges; });
    server.kill(GetParam().signal);
    // The device's death and the list's change are posted one after the other:
    // both are awaited.
    ASSERT_TRUE(
        eventuallyOnMain([&] { return !reported.empty() && died == 1 && listChanges >= 1; }));
    expectLost(output, reported);
    EXPECT_EQ(output.start(), kAudioServerUnavailable);
    EXPECT_EQ(idle.start(), kAudioServerUnavailable);
    EXPECT_EQ(output.stop(), kAudioNoError);

    // A server started later is found, and the device keeps its id.
    ASSERT_TRUE(server.start());
    expectPlaysAgain(output, counter, reported);
}

// A stop or close that reaches a server in the midst of stopping would wait
// for the server's own client timeout (about 5 s with the dummy driver); it
// returns after 2 s, its client left behind.
TEST_P(JackServerLoss, StopAndDisposeRacingTheShutdownAreSafe) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(eventuallyOnMain([&] { return deviceNamed("system").has_value(); }));
        std::vector<std::unique_ptr<AudioOutputUnit>> units;
        std::vector<SliceCounter> counters(4);
        for (SliceCounter& counter : counters) {
            units.push_back(std::make_unique<AudioOutputUnit>(*hardware));
            ASSERT_EQ(prepare(*units.back(), system, counter), kAudioNoError);
            ASSERT_EQ(units.back()->start(), kAudioNoError);
        }
        ASSERT_TRUE(renders(counters.back()));
        std::thread killer([&] { server.kill(GetParam().signal); });
        units[0]->stop();
        units[1]->dispose();
        units[2].reset();
        killer.join();
        units[3]->stop();
        queue.runDue();
        units.clear();
        ASSERT_TRUE(eventuallyOnMain([&] { return !deviceNamed("system"); }));
        ASSERT_TRUE(server.start());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, JackServerLoss, kServerLosses, serverLossName);

// A libjack call that never returns, as one waiting on a lock that a killed
// process held: the unit's call returns, its client is left behind, the loss
// is reported as when the server goes, and further opens fail at once. Once
// the call returns, the client left behind is closed.
struct HeldCallCase {
    const char* name;
    HeldJackCalls::Call call;
};

class JackHeldCall : public JackBackend, public testing::WithParamInterface<HeldCallCase> {};

TEST_P(JackHeldCall, TheUnitAnswersItsClientIsLeftBehindAndItsDeviceIsLost) {
    using Call = HeldJackCalls::Call;
    const Call call = GetParam().call;
    const bool heldInStart = call == Call::activate || call == Call::connect;
    JackPeer observer("kr-observer", server.name());
    ASSERT_TRUE(observer);
    SliceCounter counter;
    AudioOutputUnit unit(*hardware);
    std::vector<AudioStatus> reported;
    ASSERT_EQ(prepareReporting(unit, counter, reported), kAudioNoError);
    if (!heldInStart) {
        ASSERT_EQ(unit.start(), kAudioNoError);
        ASSERT_TRUE(renders(counter));
    }

    HeldJackCalls held({call});
    const std::string printed = printedBy([&] {
        if (heldInStart) {
            EXPECT_EQ(unit.start(), kAudioServerUnavailable);
        }
        if (call == Call::deactivate) {
            EXPECT_EQ(unit.stop(), kAudioNoError);
        }
        if (call == Call::close) unit.dispose();
    });
    EXPECT_EQ(held.entered(), 1) << "the call is still held";
    EXPECT_THAT(printed, testing::EndsWith(" did not return within 2 s; its client is left "
                                           "behind.\n"));
    EXPECT_FALSE(unit.isRunning());
    if (call != Call::close) {
        ASSERT_TRUE(eventuallyOnMain([&] { return !reported.empty(); }));
        EXPECT_EQ(reported, std::vector<AudioStatus>{kAudioServerUnavailable});
        EXPECT_EQ(unit.start(), kAudioServerUnavailable);
    }
    const uint64_t slices = counter.slices.load();
    unit.dispose();
    SliceCounter other;
    AudioOutputUnit another(*hardware);
    EXPECT_EQ(prepare(another, system, other), kAudioServerUnavailable)
        << "fails at once while a call is held";
    EXPECT_EQ(held.entered(), 1);

    EXPECT_THAT(unitPorts(observer), testing::SizeIs(2)) << "the client is still open";

    // Once the held call has returned, the client left behind closes (an
    // active one first deactivates), JACK serves units again, and no cycle
    // that the client ran meanwhile reached its unit.
    held.release();
    ASSERT_TRUE(eventually([] { return !jackCallsHang(); }));
    EXPECT_TRUE(eventually([&] { return unitPorts(observer).empty(); }))
        << testing::PrintToString(unitPorts(observer));
    ASSERT_EQ(another.uninitialize(), kAudioNoError);
    ASSERT_EQ(prepare(another, system, other), kAudioNoError);
    ASSERT_EQ(another.start(), kAudioNoError);
    EXPECT_TRUE(renders(other));
    EXPECT_EQ(counter.slices.load(), slices);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, JackHeldCall,
    testing::Values(HeldCallCase{"activate", HeldJackCalls::Call::activate},
                    HeldCallCase{"connect", HeldJackCalls::Call::connect},
                    HeldCallCase{"deactivate", HeldJackCalls::Call::deactivate},
                    HeldCallCase{"close", HeldJackCalls::Call::close}),
    [](const testing::TestParamInfo<HeldCallCase>& info) { return info.param.name; });

// An open that returns after its bound gives a client that nobody holds.
TEST_F(JackBackend, AnOpenThatReturnsTooLateIsClosedAgain) {
    JackPeer observer("kr-observer", server.name());
    ASSERT_TRUE(observer);
    const std::string name = "korvalin-late-" + std::to_string(::getpid());
    {
        HeldJackCalls held({HeldJackCalls::Call::open}, HeldJackCalls::ReleasedOpen::opens);
        const std::string printed =
            printedBy([&] { EXPECT_EQ(openJackClient(name, server.name()), nullptr); });
        EXPECT_THAT(printed, testing::HasSubstr("jack_client_open did not return within 2 s"));
        held.release();
        ASSERT_TRUE(eventually([&] { return held.entered() == 1 && !jackCallsHang(); }));
    }
    // The late client took the name; once it has closed, the name is free.
    EXPECT_TRUE(eventually([&] {
        char* uuid = jack_get_uuid_for_client_name(observer.client(), name.c_str());
        jack_free(uuid);
        return uuid == nullptr;
    }));
}

// SIGSTOP: the server runs no cycle and answers no request, and libjack says
// nothing of it. The unit is lost and the devices go as when the server dies,
// without a call that waits for it; once it goes on, it is found again.
TEST_F(JackBackend, AStoppedServerIsLostUntilItGoesOn) {
    SliceCounter counter;
    AudioOutputUnit output(*hardware);
    std::vector<AudioStatus> reported;
    ASSERT_EQ(prepareReporting(output, counter, reported), kAudioNoError);
    ASSERT_EQ(output.start(), kAudioNoError);
    ASSERT_TRUE(renders(counter));
    int listChanges = 0;
    auto list = hardware->addListener(AudioSystemProperty::deviceList, [&] { ++listChanges; });

    const std::string printed = printedBy([&] {
        server.pause();
        EXPECT_TRUE(eventuallyOnMain([&] { return !reported.empty() && listChanges >= 1; }));
        EXPECT_EQ(openJackClient("korvalin-while-stopped", server.name()), nullptr);
        EXPECT_EQ(output.start(), kAudioServerUnavailable);
    });
    EXPECT_THAT(printed, testing::HasSubstr("JACK: the server has run no cycle for 2 s"));
    EXPECT_THAT(printed, testing::Not(testing::HasSubstr("did not return")))
        << "no call waited for the stopped server";
    expectLost(output, reported);

    server.resume();
    expectPlaysAgain(output, counter, reported);
}

TEST_F(JackBackend, AServerThatVanishesBetweenTwoCallsGivesStatuses) {
    AudioOutputUnit unit(*hardware);
    ASSERT_EQ(unit.setDevice(system), kAudioNoError);
    ASSERT_EQ(unit.setStreamFormat({48000, 2}), kAudioNoError);
    ASSERT_EQ(unit.initialize(), kAudioNoError);
    server.kill(SIGKILL);
    // Whether or not the loss has been heard yet, nothing hangs or succeeds.
    EXPECT_NE(unit.start(), kAudioNoError);
    EXPECT_FALSE(unit.isRunning());
    ASSERT_TRUE(eventuallyOnMain([&] { return !deviceNamed("system"); }));
    AudioOutputUnit later(*hardware);
    ASSERT_EQ(later.setDevice(system), kAudioNoError);
    ASSERT_EQ(later.setStreamFormat({48000, 2}), kAudioNoError);
    EXPECT_EQ(later.initialize(), kAudioUnknownDevice);

    auto absent = JackAudioHardware::connect(queue, {.serverName = server.name()});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), kAudioServerUnavailable);
}

TEST(AudioBackendChoice, AJackServerThatAnswersIsChosenFirst) {
    JackDummyServer server;
    ASSERT_TRUE(server.start());
    ScopedEnv named("JACK_DEFAULT_SERVER", server.name());
    static ManualMainQueue queue;
    MainQueue::install(&queue);
    AudioHardware::install(nullptr);
    AudioHardware& chosen = AudioHardware::system();
    EXPECT_NE(dynamic_cast<JackAudioHardware*>(&chosen), nullptr);
    auto output = chosen.defaultDevice(AudioScope::output);
    ASSERT_TRUE(output);
    EXPECT_EQ(chosen.uid(*output), "jack:system");
    // The chosen backend outlives the test: it has closed its client of the
    // server gone before a later test's open, whose clean-up after a lost
    // server would delete that client under the close.
    server.kill(SIGTERM);
    EXPECT_TRUE(
        eventually([&] { return chosen.devices().value_or(std::vector{*output}).empty(); }));
}

} // namespace
} // namespace kr::test
