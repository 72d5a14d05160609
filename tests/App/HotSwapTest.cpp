/*
 * Runs a KorvalinApp on virtual audio hardware and checks how it swaps its audio devices: what
 * starts or delays a swap, how changes are folded together, which configuration it takes up and
 * what survives it. Tests change the stored configuration or the hardware, then turn Qt's loop
 * until the app's audio work is over, because a swap finishes asynchronously. Swaps are recognised
 * by the statuses the app shows, so an observer has to subscribe before the change it is to see.
 * Where the app must be stopped at a certain step, HeldWork keeps its background pieces until the
 * test runs them. The rig is built before the app, which finds its devices and configuration
 * through it.
 */
#include "App/KorvalinApp.h"
#include "App/MainWindowContent.h"
#include "AppRig.h"
#include "Audio/AudioEngine.h"
#include "Library/SessionSnapshots.h"
#include "State/Actions.h"
#include "State/InputRoutingStore.h"
#include "State/LooperState.h"
#include "support/ConstantTape.h"
#include "support/EngineRig.h"
#include "support/FakePlugins.h"
#include "support/PrintedBy.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

namespace kr {
namespace {

using test::AppRig;
using test::HeldWork;
using test::pumpFor;
using test::pumpUntil;
using testing::ElementsAre;
using testing::HasSubstr;
using namespace std::chrono_literals;

// A virtual device's UID is "virtual:" and its name, so the device added as "Second" is
// "virtual:Second".
constexpr const char* kStandardUID = "virtual:Virtual Audio";

// Runs the held work piece by piece, as workers would, until `done` holds.
bool drain(HeldWork& work, const std::function<bool()>& done) {
    // One piece runs per turn of the loop, so what it posts to the main queue is handled before
    // the next. The count is checked because runNext takes the front piece without looking.
    // pumpUntil asks once more after success, so one further waiting piece may still run.
    return pumpUntil([&] {
        if (work.count() > 0) work.runNext();
        return done();
    });
}

int handlerCalls(const std::string& printed) {
    const std::regex line("Audio devices changed: [0-9]+ in / [0-9]+ out\n");
    return static_cast<int>(
        std::distance(std::sregex_iterator(printed.begin(), printed.end(), line), {}));
}

void saveConfig(const std::function<void(KorvalinConfig&)>& edit) {
    // Starts from the stored configuration, not a fresh one, so that the rig's other settings,
    // such as the servers being off, are kept.
    KorvalinConfig config = KorvalinConfig::load();
    edit(config);
    config.save();
}

// Counts the swaps that start, by the status each one shows.
struct SwapCounter {
    // The callback holds this object's address, so a counter has to stay where it was built.
    explicit SwapCounter(KorvalinApp& app)
        : subscription(app.audioStatus.subscribe([this](const auto& status) {
              if (status == KorvalinApp::kConnectingInputs) ++swaps;
          })) {}
    // Declared before the subscription, so the count is ready before the callback can run and is
    // still there when the subscription ends.
    int swaps = 0;
    Subscription subscription;
};

bool swapEnded(KorvalinApp& app) {
    // Holds at once if no swap is running, so call it after the swap has started. Captures may
    // still be opening when it returns.
    return pumpUntil([&] { return !app.audioWork; });
}

// Every status the app shows from now on.
struct StatusLog {
    explicit StatusLog(KorvalinApp& app)
        : subscription(app.audioStatus.subscribe(
              [this](const std::optional<std::string>& status) { shown.push_back(status); })) {}
    std::vector<std::optional<std::string>> shown;
    Subscription subscription;
};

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
    // The swap started above is still running, so these three calls leave a single pending change:
    // two swaps in all, not four.
    for (int i = 0; i < 3; ++i)
        app.hotSwapAudioDevices();
    // The count reaches 2 when the second swap starts, so the end of the audio work and the open
    // inputs have to be waited for as well.
    ASSERT_TRUE(
        pumpUntil([&] { return counter.swaps == 2 && !app.audioWork && AppRig::inputsLive(app); }));
    EXPECT_EQ(counter.swaps, 2);
    EXPECT_FALSE(app.pendingAudioChange);
    EXPECT_FALSE(engine.transport()->sessionOperationRunning());
    EXPECT_EQ(app.audioStatus.get(), std::nullopt);
    EXPECT_TRUE(engine.isRunning());
    EXPECT_EQ(engine.bufferSize(), 256u);
    // The capture that arrives after the swap moves the latency once more.
    EXPECT_TRUE(pumpUntil([&] { return app.looperState->latencyMs.get() == engine.latencyMs(); }));
    // At a sample rate of 48000, for instance, the bound is 256 / 48000 * 2 * 1000, about 10.7 ms.
    EXPECT_GE(engine.latencyMs(), 256 / engine.sampleRate() * 2 * 1000); // two buffers
}

TEST(HotSwap, WaitsForASessionOperationInsideTheEngineWithoutShowingIt) {
    AppRig rig;
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    TransportState& transport = *app.audioEngine.get()->transport();
    {
        // The lock covers just the write, so it is not held while Qt's loop turns below.
        std::lock_guard lock(transport);
        transport.sessionOperation = true; // a merge runs
    }
    SwapCounter counter(app);
    app.hotSwapAudioDevices();
    // The request is kept as pending instead of being dropped, and audioWork stays false because
    // no swap has begun.
    EXPECT_TRUE(app.pendingAudioChange);
    EXPECT_FALSE(app.audioWork);
    pumpFor(350ms); // a few retries
    EXPECT_EQ(counter.swaps, 0);
    EXPECT_TRUE(app.pendingAudioChange);
    {
        std::lock_guard lock(transport);
        transport.sessionOperation = false;
    }
    // Nothing asks for the swap again: clearing the flag is enough for the pending change to go
    // through.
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
    // The swap starts inside persistInputDevices, so it is counted without turning the loop.
    EXPECT_EQ(counter.swaps, 1);
    // The first swap has to end here; a change made while it ran would be folded into a pending
    // one and not counted at once.
    ASSERT_TRUE(swapEnded(app));

    app.persistInputDevices({"a", "b"});
    EXPECT_EQ(counter.swaps, 1);
    app.persistInputDevices({"b", "a"}); // order counts
    EXPECT_EQ(counter.swaps, 2);
    ASSERT_TRUE(swapEnded(app));
}

TEST(HotSwap, AnUnplugAndReplugWithinTheDebounceIsOneChangeAndOneSwap) {
    AppRig rig;
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    const AudioDeviceID device = rig.hardware().devices().value().front();
    SwapCounter counter(app);
    const std::string printed = test::printedBy([&] {
        // Both changes are made before the loop turns again, so the app has no chance to act on
        // the removal alone.
        rig.hardware().removeDevice(device);
        rig.hardware().addDevice(test::EngineRig::stereoDevice("Virtual Audio"));
        // A failed ASSERT leaves only this lambda; the checks after printedBy still run.
        ASSERT_TRUE(pumpUntil([&] { return counter.swaps == 1 && !app.audioWork; }));
        pumpFor(700ms); // nothing else follows
    });
    EXPECT_EQ(handlerCalls(printed), 1) << printed;
    EXPECT_THAT(printed, HasSubstr("Audio devices changed: 1 in / 1 out\n"));
    EXPECT_EQ(counter.swaps, 1);
    EXPECT_TRUE(app.audioEngine.get()->isRunning());
}

TEST(HotSwap, AChangeDuringStartUpSwapsOnceRightAfterWithTheConfigurationOfThen) {
    AppRig rig;
    HeldWork work;
    KorvalinApp app({.background = work.runner()});
    ASSERT_TRUE(AppRig::waitingForEngine(app, work));
    StatusLog log(app);
    const std::string printed = test::printedBy([&] {
        rig.hardware().addDevice(test::EngineRig::stereoDevice("Second"));
        // Saved when start-up is already under way, so the 256 checked at the end shows that the
        // engine took up the later setting.
        saveConfig([](KorvalinConfig& config) { config.bufferSize = 256; });
        // The handler's enumeration waits behind the engine build.
        ASSERT_TRUE(pumpUntil([&] { return work.count() == 2; }));
        // Idle alone would also hold if start-up ended and no swap followed, so the number of
        // statuses is part of the condition.
        ASSERT_TRUE(drain(work, [&] { return log.shown.size() == 4 && !app.audioWork; }));
        pumpFor(200ms);
    });
    EXPECT_EQ(handlerCalls(printed), 1);
    EXPECT_THAT(printed, HasSubstr("Audio devices changed: 2 in / 2 out\n"));
    // The inputs may still be opening when start-up ends, and are after the swap.
    std::erase(log.shown, KorvalinApp::kOpeningInputs);
    ASSERT_FALSE(log.shown.empty());
    EXPECT_EQ(log.shown.back(), std::nullopt);
    // The empty statuses go only after the last one has been checked. A log of restoring, nullopt,
    // connecting, nullopt is thus reduced to restoring, connecting, whose order is compared next.
    std::erase(log.shown, std::nullopt);
    EXPECT_THAT(log.shown,
                ElementsAre(KorvalinApp::kRestoringSession, KorvalinApp::kConnectingInputs));
    EXPECT_FALSE(app.pendingAudioChange);
    EXPECT_EQ(app.audioEngine.get()->bufferSize(), 256u);
}

TEST(HotSwap, AChangeDuringASnapshotRestoreSwapsOnceTheRestoreHasEnded) {
    AppRig rig([](KorvalinConfig& config) { config.tapeLengthSeconds = 2; });
    HeldWork snapshotWork;
    KorvalinApp app({.snapshotWork = snapshotWork.runner()});
    ASSERT_TRUE(AppRig::started(app));
    MainWindowContent content(app);
    AudioEngine& engine = *app.audioEngine.get();
    test::recordConstant(engine.tapeSlots(), *engine.transport(), 0, 3000, 0.5f, -0.5f);
    SessionSnapshots& snapshots = app.snapshots();
    // Without an item, perform takes a snapshot; given one, as further down, it restores it.
    snapshots.perform(false);
    ASSERT_TRUE(drain(snapshotWork, [&] { return !snapshots.busy().get(); }));
    ASSERT_EQ(snapshots.items().get().size(), 1u);

    SwapCounter counter(app);
    snapshots.perform(false, snapshots.items().get().front());
    ASSERT_EQ(snapshots.status().get(), "RESTORING SESSION…");
    // The restore's work is still held, so the device arrives in the middle of it and can only be
    // noted as pending.
    rig.hardware().addDevice(test::EngineRig::stereoDevice("Second"));
    ASSERT_TRUE(pumpUntil([&] { return app.pendingAudioChange; }));
    pumpFor(200ms);
    EXPECT_EQ(counter.swaps, 0);
    EXPECT_FALSE(app.audioWork);

    ASSERT_TRUE(drain(snapshotWork, [&] { return !snapshots.busy().get(); }));
    EXPECT_EQ(snapshots.status().get(), "SESSION RESTORED");
    ASSERT_TRUE(pumpUntil([&] { return counter.swaps == 1 && !app.audioWork; }));
    // Time for a second swap to show itself, should the one change cause two.
    pumpFor(300ms);
    EXPECT_EQ(counter.swaps, 1);
    EXPECT_FALSE(app.pendingAudioChange);
    EXPECT_EQ(app.looperState->audioInputDevices.get().size(), 2u);
    EXPECT_TRUE(engine.isRunning());
}

TEST(HotSwap, ASavedBypassedPlugInWhoseLoadEndsDuringASwapComesUpBypassed) {
    const PluginDescription echo{kPluginTypeEffect, "urn:test:echo"};
    // The last value is the bypass flag, which has to survive both the late load and the swap.
    const AUSlotPersistence saved{echo.type, echo.uri, true};
    AppRig rig([&](KorvalinConfig& config) { config.auPlugins.outputEffectSlots[2] = saved; });
    test::HeldComponents components;
    HeldWork work;
    KorvalinApp app({.background = work.runner(), .pluginComponents = &components});
    app.bootstrap();
    ASSERT_TRUE(drain(work, [&] { return !app.audioWork; }));
    // Start-up has ended although the plug-in's load is still unanswered; the test answers it
    // itself during the swap.
    ASSERT_EQ(components.requests.size(), 1u);

    app.hotSwapAudioDevices();
    ASSERT_TRUE(app.audioWork); // held at its device list
    components.answer(std::make_shared<test::FakeUnit>(echo));
    const AUEffectChain& chain = app.audioEngine.get()->outputAUChain();
    // A render block means the unit has reached its slot. The wait uses pumpUntil and not drain,
    // which would run the held device list and let the swap finish first.
    ASSERT_TRUE(pumpUntil([&] { return chain.slot(2).renderBlock != nullptr; }));
    EXPECT_TRUE(app.audioWork);
    EXPECT_TRUE(chain.slot(2).bypass);
    ASSERT_TRUE(drain(work, [&] { return !app.audioWork; }));
    EXPECT_TRUE(chain.slot(2).bypass);
    // The configuration read back from the running app must equal the saved one, or the next save
    // would lose the bypass.
    EXPECT_EQ(app.actions.get()->currentAUConfig().outputEffectSlots[2], saved);
}

// How many device stores of the routing store have their capture running.
size_t capturedDevices(const InputRoutingStore::Devices& devices) {
    // A store's status is empty while its capture runs; otherwise it holds a text, such as
    // kDisconnected.
    return std::ranges::count_if(devices, [](const auto& store) { return !store->status().get(); });
}

TEST(HotSwap, AfterASwapTheRoutingStoreShowsNoCapturesThenEachAsItArrives) {
    AppRig rig([](KorvalinConfig& config) {
        config.inputDeviceUIDs = {{kStandardUID, "virtual:Second"}};
    });
    rig.hardware().addDevice(test::EngineRig::stereoDevice("Second"));
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    InputRoutingStore& routing = app.inputRouting();
    // Both captures must be running before the subscription starts, so that the zeros recorded
    // later come from the swap.
    ASSERT_TRUE(pumpUntil([&] { return capturedDevices(routing.devices().get()) == 2; }));

    std::vector<size_t> shown;
    const Subscription subscription =
        routing.devices().subscribe([&](const InputRoutingStore::Devices& devices) {
            shown.push_back(capturedDevices(devices));
        });
    app.hotSwapAudioDevices();
    ASSERT_TRUE(pumpUntil([&] { return !app.audioWork && !shown.empty() && shown.back() == 2; }));
    ASSERT_GE(shown.size(), 3u); // both of the swap's, then one or more arrivals
    EXPECT_EQ(shown[0], 0u);
    EXPECT_EQ(shown[1], 0u);
    // Captures may arrive together or one by one, so 0, 0, 2 and 0, 0, 1, 2 both pass, while a
    // count that falls back fails.
    EXPECT_TRUE(std::ranges::is_sorted(shown)) << testing::PrintToString(shown);
    EXPECT_THAT(routing.enabledUIDs().get(), ElementsAre(kStandardUID, "virtual:Second"));
}

TEST(HotSwap, WhichInputsAreEnabledAfterASwap) {
    struct Case {
        const char* name;
        std::function<void(KorvalinConfig&)> edit;
        std::vector<std::string> enabled;
    };
    // A missing list and an empty one differ: without a list the single device counts, and without
    // that the default input, whereas an empty list enables nothing.
    const Case cases[] = {
        {"nothing configured: the default input", [](KorvalinConfig&) {}, {kStandardUID}},
        {"an empty list: none",
         [](KorvalinConfig& c) { c.inputDeviceUIDs = std::vector<std::string>{}; },
         {}},
        {"the single device",
         [](KorvalinConfig& c) { c.inputDeviceUID = "virtual:Second"; },
         {"virtual:Second"}},
        {"the list before the single device",
         [](KorvalinConfig& c) {
             c.inputDeviceUID = "virtual:Second";
             c.inputDeviceUIDs = {{kStandardUID}};
         },
         {kStandardUID}},
    };
    AppRig rig;
    rig.hardware().addDevice(test::EngineRig::stereoDevice("Second"));
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from default settings, so no input choice is carried over from the case
        // before.
        KorvalinConfig config;
        c.edit(config);
        config.save();
        app.hotSwapAudioDevices();
        ASSERT_TRUE(swapEnded(app));
        EXPECT_EQ(app.inputRouting().enabledUIDs().get(), c.enabled);
    }
}

TEST(HotSwap, AbsentDevicesAndAnUnreadableConfigurationFallBackAndTheSwapGoesOn) {
    AppRig rig([](KorvalinConfig& config) {
        config.bufferSize = 256;
        config.outputDeviceUID = "virtual:Second";
        config.inputDeviceUIDs = {{"virtual:Second"}};
    });
    const AudioDeviceID second =
        rig.hardware().addDevice(test::EngineRig::stereoDevice("Second")).value();
    const AudioDeviceID standard = rig.hardware().devices().value().front();
    KorvalinApp app;
    ASSERT_TRUE(AppRig::started(app));
    AudioEngine& engine = *app.audioEngine.get();
    // Makes sure the engine really runs on the second device, or the move to the standard one
    // below would prove nothing.
    ASSERT_EQ(engine.outputDeviceID(), second);

    // Unplugged: the default output, and the configured input shown as gone.
    rig.hardware().removeDevice(second);
    // The whole swap may fit between two looks: wait for its outcome.
    ASSERT_TRUE(pumpUntil([&] {
        return engine.outputDeviceID() == standard && !app.audioWork && !app.pendingAudioChange;
    }));
    EXPECT_TRUE(engine.isRunning());
    ASSERT_TRUE(pumpUntil([&] { return !app.inputRouting().devices().get().empty(); }));
    EXPECT_EQ(app.inputRouting().devices().get()[0]->status().get(),
              InputRoutingStore::kDisconnected);

    test::writeFile(rig.folder() / "config.json", "{ not json");
    const std::string printed = test::printedBy([&] {
        app.hotSwapAudioDevices();
        ASSERT_TRUE(swapEnded(app));
    });
    EXPECT_THAT(printed, HasSubstr("Warning: Failed to parse config.json, using defaults: "));
    EXPECT_TRUE(engine.isRunning());
    // One unreadable file discards every setting in it: the buffer size is the default instead of
    // the 256 saved above, and the default input replaces the configured "virtual:Second".
    EXPECT_EQ(engine.bufferSize(), KorvalinConfig{}.bufferSize);
    EXPECT_THAT(app.inputRouting().enabledUIDs().get(), ElementsAre(kStandardUID));
}

} // namespace
} // namespace kr
