/*
 * Loads, saves and restores real LV2 plug-ins through Actions, with no engine rendering. The
 * answer to a load arrives on a main queue that the tests run by hand, so a load or restore has to
 * be followed by a wait that runs the queue before a slot is read. One test restores a config with
 * a bad first slot and reads both the printed messages and the slot after it. The other writes a
 * bypassed effect to disk and brings it back in a second rig.
 */
#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Audio/AUPluginHost.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/Actions.h"
#include "State/KorvalinConfig.h"
#include "support/Eventually.h"
#include "support/PrintedBy.h"
#include "support/TempDir.h"
#include "support/TestPlugins.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace kr {
namespace {

constexpr auto kLV2In = RuntimeFXPlacement::inputRouting;
constexpr int64_t kMaxFrames = 512;

// The controller with its plug-in host and containers, as the application
// connects them, over the real LV2 layer.
struct PluginRig {
    PluginRig(PluginComponents& components, MainQueue& queue)
        : host(components, queue, test::kTestSampleRate, kMaxFrames) {
        // Attached in the constructor's body because members are built in the order they are
        // declared: the host, rack and chains come after actions and do not exist yet when it is
        // built. No engine is named here, so that field keeps its default.
        actions.attach({.pluginHost = &host,
                        .instrumentRack = &rack,
                        .inputAUChain = &inputChain,
                        .outputAUChain = &outputChain});
    }

    TransportState transport{96000, 48000};
    TapeSlots slots;
    Actions actions{transport, slots, TapeSlots::kSlotCapacity};
    AUPluginHost host;
    AUInstrumentRack rack{kMaxFrames};
    AUEffectChain inputChain{kMaxFrames};
    AUEffectChain outputChain{kMaxFrames};
};

class ActionsPluginsLV2 : public test::LV2PluginSuite {
protected:
    // Runs the main queue until the load's answer has arrived and run.
    void finishLoad() {
        // The first pass of the queue that runs anything ends the wait, which fits one outstanding
        // load. With several, use runUntil() and name the state to wait for.
        const auto giveUp = std::chrono::steady_clock::now() + test::kHangLimit;
        while (queue.runDue() == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the load never answered";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Runs the main queue until `done` holds.
    void runUntil(const std::function<bool()>& done) {
        // The condition is tested before the queue runs, so one that already holds returns at once
        // and leaves the queue untouched.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "a load never answered";
            queue.runDue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ManualMainQueue queue;
};

TEST_F(ActionsPluginsLV2, ABadSlotRecordFailsAndLeavesItsSlotEmptyWhileTheNextSlotLoads) {
    // The prefix is 21 characters long, so 9,979 more make exactly 10,000.
    const std::string longURI = "http://korvalin.test/" + std::string(10000 - 21, 'x');
    const struct {
        const char* name;
        AUSlotPersistence saved;
    } cases[] = {
        {"a plug-in not installed", {kPluginTypeEffect, "http://korvalin.test/lv2#NotInstalled"}},
        {"an instrument in an effect slot", {kPluginTypeEffect, test::kMdaJX10Uri}},
        {"a URI of 10,000 characters", {kPluginTypeEffect, longURI}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginRig rig(*components, queue);
        AUHostConfig config;
        config.inputEffectSlots[0] = c.saved;
        // A good record behind the bad one shows that the failure does not stop the rest of the
        // restore.
        config.inputEffectSlots[1] = AUSlotPersistence{kPluginTypeEffect, test::kMdaDelayUri};
        const std::string printed = test::printedBy([&] {
            rig.actions.restoreAUPlugins(config);
            // Slot 0 stays empty in these cases, so the wait has to be on slot 1. Output is
            // captured until then, which covers the whole restore.
            runUntil([&] { return rig.inputChain.slot(1).renderBlock != nullptr; });
        });
        EXPECT_THAT(printed, testing::HasSubstr("[AUHost] instantiate FAILED for inFx0: "));
        EXPECT_THAT(printed, testing::HasSubstr("[AU] effect load FAILED: "));
        EXPECT_FALSE(rig.inputChain.slot(0).renderBlock);
        // Loaded units are keyed by chain and slot number: slot 0 of the input chain is inFx0,
        // slot 3 is inFx3.
        EXPECT_FALSE(rig.host.loadedUnits().contains("inFx0"));
        EXPECT_EQ(rig.inputChain.slot(1).name, "MDA Delay");
    }
}

TEST_F(ActionsPluginsLV2, BypassedDelayInInputSlot3SurvivesSaveAndRestore) {
    test::TempDir folder;
    {
        // The inner block destroys the first rig before the restart, so what the second one knows
        // can only come from the folder.
        PluginRig rig(*components, queue);
        rig.actions.loadAUEffect(kLV2In, 3, {kPluginTypeEffect, test::kMdaDelayUri}, "Delay");
        finishLoad();
        // The load passed the label "Delay", yet the slot shows "MDA Delay", so its name does not
        // come from the caller.
        ASSERT_EQ(rig.inputChain.slot(3).name, "MDA Delay");
        rig.actions.bypassAUEffect(kLV2In, 3, true);

        // Loads the config first and replaces only its plug-in part, then saves the whole.
        KorvalinConfig config = KorvalinConfig::load(folder.path());
        config.auPlugins = rig.actions.currentAUConfig();
        config.save(folder.path());
    }
    const auto file = nlohmann::json::parse(test::readFile(folder / "config.json"));
    // An empty slot is written as null instead of being left out, so a record's place in the array
    // is its slot number.
    const nlohmann::json slots = file["auPlugins"]["inputEffectSlots"];
    ASSERT_EQ(slots.size(), 8u);
    EXPECT_EQ(slots[3], (nlohmann::json{{"bypass", true},
                                        {"componentType", kPluginTypeEffect},
                                        {"pluginURI", test::kMdaDelayUri}}));
    for (size_t i : {0, 1, 2, 4, 5, 6, 7})
        EXPECT_TRUE(slots[i].is_null()) << i;

    PluginRig restarted(*components, queue);
    restarted.actions.restoreAUPlugins(KorvalinConfig::load(folder.path()).auPlugins);
    finishLoad();
    const AUEffectChain::Slot slot = restarted.inputChain.slot(3);
    EXPECT_TRUE(slot.renderBlock);
    EXPECT_EQ(slot.name, "MDA Delay");
    EXPECT_TRUE(slot.bypass);
    EXPECT_EQ(restarted.host.loadedUnits().at("inFx3")->description().uri, test::kMdaDelayUri);
    // The restored rig reports the record that was saved, bypass included, so saving again would
    // not lose the setting.
    EXPECT_EQ(restarted.actions.currentAUConfig().inputEffectSlots[3],
              (AUSlotPersistence{kPluginTypeEffect, test::kMdaDelayUri, true}));
}

} // namespace
} // namespace kr
