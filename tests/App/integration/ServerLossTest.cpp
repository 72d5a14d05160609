#include "App/AppRig.h"
#include "App/KorvalinApp.h"
#include "Audio/AudioEngine.h"
#include "KorvalinMode/KRStageModel.h"
#include "Platform/Audio/JackAudioHardware.h"
#include "State/InputRoutingStore.h"
#include "State/LooperState.h"
#include "support/HeldJackCalls.h"
#include "support/JackDummyServer.h"

#include <chrono>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;

// The app on a JACK server of the test's own, with nothing named in
// "config.json": its output and default input are the server's "system".
class AppOnJack : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << "jackd did not start";
        auto connected = JackAudioHardware::connect(
            test::appQueue(), {.serverName = server.name(), .serverPoll = 10ms});
        ASSERT_TRUE(connected) << "status " << connected.error();
        hardware = std::move(*connected);
        AudioHardware::install(hardware.get());
        app = std::make_unique<KorvalinApp>();
        ASSERT_TRUE(test::AppRig::started(*app));
    }
    void TearDown() override {
        app.reset();
        AudioHardware::install(nullptr);
        hardware.reset();
    }

    void play() {
        TransportState& transport = *app->audioEngine.get()->transport();
        std::lock_guard lock(transport);
        transport.isPlaying = true;
    }
    std::string readout() { return KRStageModel::latencyText(*app->looperState).toStdString(); }
    int64_t head() {
        TransportState& transport = *app->audioEngine.get()->transport();
        std::lock_guard lock(transport);
        return transport.headPos;
    }
    // Audio runs: the readout shows a figure and the playing head moves.
    bool audioRuns() {
        if (!pumpUntil([&] { return readout().starts_with("RT "); }, 60s)) return false;
        const int64_t from = head();
        return pumpUntil([&] { return head() != from; }, 60s);
    }
    // One server loss: "NO AUDIO" while it is gone, audio again once a
    // server of the same name is back.
    void loseAndRestart() {
        server.kill(SIGKILL);
        ASSERT_TRUE(pumpUntil([&] { return readout() == "NO AUDIO"; }, 60s)) << readout();
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(audioRuns()) << readout();
    }

    test::AppRig rig;
    test::JackDummyServer server{256, test::JackDummyServer::Stoppable::yes};
    std::unique_ptr<JackAudioHardware> hardware;
    std::unique_ptr<KorvalinApp> app;
};

TEST_F(AppOnJack, TheDefaultInputIsEnabledAndALostServerReadsNoAudioUntilItIsBack) {
    EXPECT_THAT(app->inputRouting().enabledUIDs().get(), testing::ElementsAre("jack:system"));
    play();
    ASSERT_TRUE(audioRuns()) << readout();
    loseAndRestart();
}

// SIGSTOP: the server neither runs cycles nor answers, and libjack says
// nothing of it. The main queue keeps turning (no call waits for the server),
// the readout says "NO AUDIO" as for a dead server, and audio comes back once
// the server goes on.
TEST_F(AppOnJack, AStoppedServerReadsNoAudioUntilItGoesOn) {
    play();
    ASSERT_TRUE(audioRuns()) << readout();
    server.pause();
    ASSERT_TRUE(pumpUntil([&] { return readout() == "NO AUDIO"; }, 60s)) << readout();
    server.resume();
    ASSERT_TRUE(audioRuns()) << readout();
}

// As when libjack waits on a lock that a killed process held: the quit still
// ends, the held close left behind.
TEST_F(AppOnJack, AQuitWhoseJackCloseNeverReturnsStillEnds) {
    play();
    ASSERT_TRUE(audioRuns()) << readout();
    test::HeldJackCalls held({test::HeldJackCalls::Call::close});
    app->shutdown();
    app.reset();
    EXPECT_EQ(held.entered(), 1) << "one close waited for; the others were refused at once";
}

// Not in CI: `--gtest_also_run_disabled_tests` runs it.
TEST_F(AppOnJack, DISABLED_TwoHundredServerKillsNeverLeaveTheDeadServersDevice) {
    play();
    ASSERT_TRUE(audioRuns());
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        loseAndRestart();
        if (HasFatalFailure()) return;
    }
}

} // namespace
} // namespace kr
