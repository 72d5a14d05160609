#include "App/KorvalinApp.h"
#include "AppRig.h"
#include "Audio/AudioEngine.h"
#include "State/LooperState.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using test::AppRig;
using test::pumpUntil;

// Counts the swaps that start, by the status each one shows.
struct SwapCounter {
    explicit SwapCounter(KorvalinApp& app)
        : subscription(app.audioStatus.subscribe([this](const auto& status) {
              if (status == KorvalinApp::kConnectingInputs) ++swaps;
          })) {}
    int swaps = 0;
    Subscription subscription;
};

bool swapEnded(KorvalinApp& app) {
    return pumpUntil([&] { return !app.audioWork; }, std::chrono::seconds(5));
}

TEST(HotSwap, AppliesTheConfiguredBufferSizeAndFoldsChangesDuringASwapIntoOne) {
    AppRig rig;
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    AudioEngine& engine = *app.audioEngine.get();
    KorvalinConfig config = KorvalinConfig::load();
    config.bufferSize = 256;
    config.save();
    SwapCounter counter(app);

    app.hotSwapAudioDevices();
    EXPECT_TRUE(app.audioWork);
    EXPECT_TRUE(engine.transport()->sessionOperationRunning()); // commands do nothing meanwhile
    for (int i = 0; i < 3; ++i)
        app.hotSwapAudioDevices();
    ASSERT_TRUE(pumpUntil([&] { return counter.swaps == 2 && !app.audioWork; }));
    EXPECT_EQ(counter.swaps, 2);
    EXPECT_FALSE(app.pendingAudioChange);
    EXPECT_FALSE(engine.transport()->sessionOperationRunning());
    EXPECT_EQ(app.audioStatus.get(), std::nullopt);
    EXPECT_TRUE(engine.isRunning());
    EXPECT_EQ(engine.bufferSize(), 256u);
    EXPECT_EQ(app.looperState->latencyMs.get(), engine.latencyMs());
    EXPECT_GE(engine.latencyMs(), 256 / engine.sampleRate() * 2 * 1000); // two buffers
}

TEST(HotSwap, WaitsForASessionOperationInsideTheEngineWithoutShowingIt) {
    AppRig rig;
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    TransportState& transport = *app.audioEngine.get()->transport();
    {
        std::lock_guard lock(transport);
        transport.sessionOperation = true; // a merge runs
    }
    SwapCounter counter(app);
    app.hotSwapAudioDevices();
    EXPECT_TRUE(app.pendingAudioChange);
    EXPECT_FALSE(app.audioWork);
    pumpUntil([] { return false; }, std::chrono::milliseconds(350)); // a few retries
    EXPECT_EQ(counter.swaps, 0);
    EXPECT_TRUE(app.pendingAudioChange);
    {
        std::lock_guard lock(transport);
        transport.sessionOperation = false;
    }
    ASSERT_TRUE(pumpUntil([&] { return counter.swaps == 1 && !app.audioWork; }));
    EXPECT_FALSE(app.pendingAudioChange);
    EXPECT_FALSE(transport.sessionOperationRunning());
}

TEST(HotSwap, ChosenInputDevicesAreSavedAndSwapOnlyWhenTheListChanges) {
    AppRig rig([](KorvalinConfig& config) { config.inputDeviceUIDs = {{"a"}}; });
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    SwapCounter counter(app);

    app.persistInputDevices({"a", "b"});
    EXPECT_EQ(KorvalinConfig::load().inputDeviceUIDs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(counter.swaps, 1);
    ASSERT_TRUE(swapEnded(app));

    app.persistInputDevices({"a", "b"});
    EXPECT_EQ(counter.swaps, 1);
    app.persistInputDevices({"b", "a"}); // order counts
    EXPECT_EQ(counter.swaps, 2);
    ASSERT_TRUE(swapEnded(app));
}

} // namespace
} // namespace kr
