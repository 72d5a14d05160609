#include "Platform/Audio/JackClients.h"

#include "Platform/Audio/JackAudioHardware.h"
#include "Platform/MIDI/JackMidiSystem.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/Eventually.h"
#include "support/HeldJackCalls.h"
#include "support/PrintedBy.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>

namespace kr::test {
namespace {

using Call = HeldJackCalls::Call;
using testing::HasSubstr;

// libjack's own threads run with asynchronous cancellation, and a close
// cancels them. One that has told us of a loss goes on through libjack's
// error path, in frames with cleanups; an asynchronous cancel that lands
// there between two calls ends the process in std::terminate.
[[gnu::noinline]] void runOnAfterTheLoss(std::atomic<bool>& reported) {
    std::string cleanedUp = "a frame with a cleanup, as libjack's notification loop has";
    reported.store(true);
    for (;;) {
        for (int spin = 0; spin < 100000; ++spin)
            asm volatile("" ::: "memory"); // a busy loop the compiler keeps
        cleanedUp[0] = 'a';
        pthread_testcancel();
    }
}

void* jackThread(void* context) {
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    {
        JackCallbackScope scope;
        noteJackServerLost();
    }
    runOnAfterTheLoss(*static_cast<std::atomic<bool>*>(context));
    return nullptr;
}

TEST(JackClients, AThreadThatReportedALossIsCancelledOnlyWhereUnwindingIsSafe) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> reported{false};
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, &jackThread, &reported), 0);
        ASSERT_TRUE(eventually([&] { return reported.load(); }));
        pthread_cancel(thread);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
    }
}

// No server is needed: the open never gets past the held call.
TEST(JackClients, AnOpenThatNeverReturnsIsLeftBehindAndLaterCallsFailAtOnce) {
    HeldJackCalls held({Call::open});
    const std::string printed =
        printedBy([] { EXPECT_EQ(openJackClient("korvalin-test", "kr-nowhere"), nullptr); });
    EXPECT_THAT(printed, HasSubstr("JACK: jack_client_open did not return within 2 s"));
    EXPECT_TRUE(jackCallsHang());

    // Every backend that opens a client gives up at once; the start-up's
    // choice goes on to the next backend and says why.
    ManualMainQueue queue;
    std::unique_ptr<AudioHardware> chosen;
    const std::string choice = printedBy([&] {
        auto hardware = JackAudioHardware::connect(queue, {.serverName = "kr-nowhere"});
        ASSERT_FALSE(hardware);
        EXPECT_EQ(hardware.error(), kAudioServerTimedOut);
        EXPECT_EQ(JackMidiSystem::connect({.serverName = "kr-nowhere"}), nullptr);
        chosen = AudioHardware::chooseBackend(queue);
    });
    EXPECT_THAT(choice, HasSubstr("Audio: JACK did not answer in time; trying PulseAudio, then "
                                  "ALSA.\n"));
    EXPECT_THAT(choice, testing::Not(HasSubstr("did not return"))) << "one line per call held";
    ASSERT_TRUE(chosen);
    EXPECT_EQ(dynamic_cast<JackAudioHardware*>(chosen.get()), nullptr);
    EXPECT_EQ(held.entered(), 1) << "the later opens never reached libjack";

    held.release();
    EXPECT_TRUE(eventually([] { return !jackCallsHang(); }));
}

} // namespace
} // namespace kr::test
