/*
 * Runs the shared AudioUnitContract suite against JACK by two routes, RtAudio and the native
 * backend, then tests the RtAudio route by itself. The fixture connects before each test body, and
 * the bodies compare what the hardware object reports with the live server. Change callbacks
 * arrive through a manual main queue, so the tests wait on conditions while that queue is served.
 * The last test needs no server: it points the process environment at an absent one and puts the
 * old value back.
 */
#include "Platform/Audio/JackAudioHardware.h"
#include "Platform/Audio/RtAudioHardware.h"
#include "Platform/AudioUnitContract.h"
#include "support/JackDummyServer.h"

#include <RtAudio.h>
#include <cstdlib>
#include <unistd.h>

namespace kr::test {
namespace {

// scripts/test starts a private JACK dummy server (48000 Hz, 256 frames) and
// names it in JACK_DEFAULT_SERVER; without it these tests skip.
bool jackServerNamed() {
    return std::getenv("JACK_DEFAULT_SERVER") != nullptr;
}

// A failed connect becomes a null pointer here, so the contract suite sees that there is no
// hardware but not which status caused it.
std::unique_ptr<AudioHardware> jack(MainQueue& queue) {
    auto hardware = RtAudioHardware::connect(RtAudioApi::jack, queue);
    if (!hardware) return nullptr;
    return std::move(*hardware);
}

// The native backend's cases share a server of their own per test process.
std::unique_ptr<AudioHardware> nativeJack(MainQueue& queue) {
    // Both statics are initialised once, on the first call, with the server ahead of its start. A
    // failed start is remembered too: later calls return null without trying again.
    static JackDummyServer server;
    static const bool started = server.start();
    if (!started) return nullptr;
    auto hardware = JackAudioHardware::connect(queue, {.serverName = server.name()});
    if (!hardware) return nullptr;
    return std::move(*hardware);
}

// googletest evaluates these values before the test bodies run, so the environment must name the
// server by then; changing it inside a test does not alter the first case.
INSTANTIATE_TEST_SUITE_P(Jack, AudioUnitContract,
                         testing::Values(AudioBackendCase{"jack", &jack, !jackServerNamed()},
                                         AudioBackendCase{"jackNative", &nativeJack}),
                         backendCaseName);

class JackHardware : public testing::Test {
protected:
    // Both the skip and a failed ASSERT here keep googletest from running the test body, which is
    // why the bodies use hardware without a null check.
    void SetUp() override {
        if (!jackServerNamed()) GTEST_SKIP() << "no JACK server named";
        auto connected = RtAudioHardware::connect(RtAudioApi::jack, queue, 200ms);
        ASSERT_TRUE(connected) << "status " << connected.error();
        hardware = std::move(*connected);
    }

    // Returns the first match. A failed device query counts as an empty list, so nullopt can mean
    // either "absent" or "could not ask".
    std::optional<AudioDeviceID> deviceNamed(const std::string& name) {
        for (AudioDeviceID device : hardware->devices().value_or(std::vector<AudioDeviceID>{}))
            if (hardware->name(device) == name) return device;
        return std::nullopt;
    }

    bool eventuallyOnMain(const std::function<bool()>& condition) {
        // The test:: qualifier is needed: inside the class the plain name finds this member, not
        // the free function.
        return test::eventuallyOnMain(queue, condition);
    }

    // Declared before hardware so that it is destroyed after it; the hardware was connected with
    // this queue.
    ManualMainQueue queue;
    std::unique_ptr<RtAudioHardware> hardware;
};

TEST_F(JackHardware, TheSystemDeviceReadsAsTheServerRunsIt) {
    auto system = deviceNamed("system");
    ASSERT_TRUE(system);
    EXPECT_EQ(hardware->uid(*system), "jack:system");
    EXPECT_EQ(hardware->streamConfiguration(*system, AudioScope::input), std::vector<uint32_t>{2});
    EXPECT_EQ(hardware->streamConfiguration(*system, AudioScope::output), std::vector<uint32_t>{2});
    EXPECT_EQ(hardware->availableNominalSampleRates(*system),
              (std::vector<AudioValueRange>{{48000, 48000}}));
    EXPECT_EQ(hardware->nominalSampleRate(*system), 48000);
    // No stream has been opened yet, so the buffer size is still an error rather than a guess. The
    // same query further down succeeds once a unit has been initialized.
    EXPECT_EQ(hardware->bufferFrameSizeRange(*system).error(), kAudioUnknownProperty);
    EXPECT_EQ(hardware->inputElementName(*system, 1).error(), kAudioUnknownProperty);
    EXPECT_EQ(hardware->bufferFrameSize(*system).error(), kAudioUnknownProperty);

    // Opening a stream learns the server's buffer size; our own client does
    // not become a device.
    AudioOutputUnit unit(*hardware);
    // The request for 1024 frames is accepted, yet the size read after initialize() is the
    // server's 256.
    ASSERT_EQ(hardware->setBufferFrameSize(*system, 1024), kAudioNoError);
    ASSERT_EQ(unit.setDevice(*system), kAudioNoError);
    ASSERT_EQ(unit.setStreamFormat({48000, 2}), kAudioNoError);
    ASSERT_EQ(unit.initialize(), kAudioNoError);
    EXPECT_EQ(hardware->bufferFrameSize(*system), 256u);
    const auto devices = hardware->devices().value_or(std::vector<AudioDeviceID>{});
    // Without this check a failed or empty device query would let the loop below pass with nothing
    // examined.
    EXPECT_FALSE(devices.empty());
    for (AudioDeviceID device : devices)
        EXPECT_FALSE(hardware->name(device).value_or("").starts_with("korvalin-"));

    // The 44100 Hz format is accepted when set; the mismatch with the server's 48000 Hz shows only
    // at initialize().
    AudioOutputUnit wrongRate(*hardware);
    ASSERT_EQ(wrongRate.setDevice(*system), kAudioNoError);
    ASSERT_EQ(wrongRate.setStreamFormat({44100, 2}), kAudioNoError);
    EXPECT_EQ(wrongRate.initialize(), kAudioFormatNotSupported);
}

TEST_F(JackHardware, ThePollThreadSeesClientsComeAndGo) {
    int listChanges = 0;
    auto list = hardware->addListener(AudioSystemProperty::deviceList, [&] { ++listChanges; });

    // Another program's client with two ports appears as a device.
    const std::string name = "kr-probe-" + std::to_string(getpid());
    auto other = std::make_unique<RtAudio>(RtAudio::UNIX_JACK);
    // Device 0, two channels, starting at channel 0. The stream is opened but not started.
    RtAudio::StreamParameters ports{0, 2, 0};
    RtAudio::StreamOptions options;
    options.streamName = name;
    unsigned frames = 256;
    other->openStream(
        &ports, nullptr, RTAUDIO_FLOAT32, 48000, &frames,
        [](void*, void*, unsigned, double, RtAudioStreamStatus, void*) { return 0; }, nullptr,
        &options);
    // The list changes before its listeners are queued: wait for both.
    ASSERT_TRUE(
        eventuallyOnMain([&] { return deviceNamed(name).has_value() && listChanges >= 1; }));
    EXPECT_EQ(hardware->uid(*deviceNamed(name)), "jack:" + name);

    int died = 0;
    auto alive =
        hardware->addListener(*deviceNamed(name), AudioDeviceProperty::isAlive, [&] { ++died; });
    ASSERT_TRUE(alive);
    // Destroying the RtAudio object closes its client, which is what the poll has to notice.
    other.reset();
    EXPECT_TRUE(eventuallyOnMain([&] { return died == 1; }));
    EXPECT_FALSE(deviceNamed(name));
}

TEST(JackServer, AMissingServerGivesAStatus) {
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    // Copied because setenv may invalidate the pointer getenv returned; the pointer itself is kept
    // only to tell set from unset.
    const std::string saved = named ? named : "";
    ::setenv("JACK_DEFAULT_SERVER", ("korvalin-absent-" + std::to_string(getpid())).c_str(), 1);
    ManualMainQueue queue;
    auto hardware = RtAudioHardware::connect(RtAudioApi::jack, queue);
    // Restored ahead of the assertions, since a failing ASSERT returns at once and would leave the
    // absent name in place for later tests in this process.
    if (named)
        ::setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else
        ::unsetenv("JACK_DEFAULT_SERVER");
    ASSERT_FALSE(hardware);
    EXPECT_EQ(hardware.error(), kAudioServerUnavailable);
}

} // namespace
} // namespace kr::test
