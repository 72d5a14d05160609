/*
 * Tests the plug-in commands of Actions: loading, bypassing, removing, saving and restoring
 * instruments and effects. A load command leaves a request with the held components; the test
 * answers it, and running the queue lets the host take the unit and the controller place it in the
 * rack or a chain. A loaded unit is therefore known in two places that have to agree, the host's
 * map under keys such as "inst1", "inFx2" or "outFx5", and the container slot. The tests check
 * both, along with the exact lines printed.
 */
#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Audio/AUPluginHost.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/AUHostConfig.h"
#include "State/Actions.h"
#include "support/FakePlugins.h"
#include "support/PrintedBy.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace kr {
namespace {

using test::FakeUnit;

constexpr auto kPluginsIn = RuntimeFXPlacement::inputRouting;
constexpr auto kPluginsOut = RuntimeFXPlacement::trackOutput;
constexpr int64_t kMaxFrames = 512;
const PluginDescription kSynth{kPluginTypeInstrument, "urn:test:synth"};
const PluginDescription kDelay{kPluginTypeEffect, "urn:test:delay"};

// Drops what it is sent; the tests only compare its pointer to see that a unit's MIDI block
// reaches the rack.
class NullMidi final : public MidiBlock {
public:
    void send(int64_t, uint8_t, std::span<const uint8_t>) override {}
};

// Nothing renders in these tests: the grace wait need not sleep.
RenderPassGrace noSleep() {
    return RenderPassGrace([](std::chrono::microseconds) {});
}

using test::printedBy;

// The controller with a plug-in host whose loads the test answers by hand.
class ActionsPlugins : public ::testing::Test {
protected:
    void SetUp() override { connect(); }

    void connect() {
        // Attaches the full set of links, so calling this again brings back one that unlink took
        // away.
        actions.attach({.pluginHost = &host,
                        .instrumentRack = &rack,
                        .inputAUChain = &inputChain,
                        .outputAUChain = &outputChain});
    }

    // Takes one link away, keeping the others.
    template <class T> void unlink(T* Actions::Links::*link) {
        // The links are attached as a whole, so the present set is copied, one pointer cleared and
        // the copy attached. The member pointer chooses which one.
        Actions::Links links = actions.links();
        links.*link = nullptr;
        actions.attach(links);
    }

    AUEffectChain& chain(RuntimeFXPlacement placement) {
        return placement == kPluginsIn ? inputChain : outputChain;
    }

    // Answers the oldest load with a unit named `name` (none when absent) and
    // returns the unit; the lines printed meanwhile go to `printed`.
    std::shared_ptr<FakeUnit> answer(std::optional<std::string> name = "Fake") {
        // At least one load must be waiting. The unit copies the oldest request's description, so
        // an instrument request gets an instrument and an effect request an effect.
        auto unit = std::make_shared<FakeUnit>(components.requests.front().description);
        unit->name = std::move(name);
        // Answering alone does not finish a load; the queue has to run as well, so both steps sit
        // inside the capture.
        printed = printedBy([&] {
            components.answer(unit);
            queue.runDue();
        });
        return unit;
    }

    std::shared_ptr<FakeUnit> loadedEffect(RuntimeFXPlacement placement, int64_t slot,
                                           std::string name) {
        actions.loadAUEffect(placement, slot, kDelay, "");
        // The load's own "loading effect" line is printed before this capture starts, so `printed`
        // holds only the lines of completion.
        return answer(std::move(name));
    }

    TransportState transport{96000, 48000};
    TapeSlots slots;
    // Members are built in the order written, so whatever is passed to a constructor stands above
    // it: the transport and slots before the controller, the components and queue before the host.
    Actions actions{transport, slots, TapeSlots::kSlotCapacity};
    ManualMainQueue queue;
    test::HeldComponents components;
    AUPluginHost host{components, queue, 48000, kMaxFrames};
    AUInstrumentRack rack{kMaxFrames, noSleep()};
    AUEffectChain inputChain{kMaxFrames, noSleep()};
    AUEffectChain outputChain{kMaxFrames, noSleep()};
    std::string printed;
};

// A second load makes the first one stale but does not withdraw its request. Both answers still
// arrive, and the host has to drop the older one.
TEST_F(ActionsPlugins, TwoQuickLoadsIntoAnInstrumentSlotInstallOnlyTheSecond) {
    EXPECT_EQ(printedBy([&] { actions.loadAUInstrument(0, kSynth, "Synth"); }),
              "[AU] loading instrument Synth into slot 0...\n");
    actions.loadAUInstrument(0, kSynth, "Synth");
    ASSERT_EQ(components.requests.size(), 2u);

    const auto first = answer("First");
    EXPECT_EQ(printed, "[AUHost] stale load for inst0 discarded (slot moved on mid-instantiate)\n");
    EXPECT_FALSE(rack.slot(0).renderBlock);

    // Built by hand instead of through answer(), because the MIDI block has to be in place before
    // the unit is delivered.
    auto second = std::make_shared<FakeUnit>(kSynth);
    second->name = "Second";
    second->midi = std::make_shared<NullMidi>();
    printed = printedBy([&] {
        components.answer(second);
        queue.runDue();
    });
    EXPECT_EQ(printed, "[AUHost] loaded Second into inst0\n[AU] instrument loaded: Second\n");
    const AUInstrumentRack::Slot slot = rack.slot(0);
    EXPECT_EQ(slot.renderBlock, second->block);
    EXPECT_EQ(slot.midiBlock, second->midi);
    EXPECT_EQ(slot.name, "Second");
    EXPECT_FALSE(slot.bypass);
    EXPECT_EQ(host.loadedUnits().at("inst0"), second);
    // A discarded unit must not keep its resources allocated, since no slot will ever release it.
    EXPECT_FALSE(first->allocated);
}

TEST_F(ActionsPlugins, ShownNameIsThePluginsOwnElseTheGivenOne) {
    actions.loadAUEffect(kPluginsOut, 6, kDelay, "Given");
    // A unit without a name is printed as "?" by the host, while the controller falls back on the
    // name given with the load.
    answer(std::nullopt);
    EXPECT_EQ(printed, "[AUHost] loaded ? into outFx6\n[AU] effect loaded: Given\n");
    EXPECT_EQ(outputChain.slot(6).name, "Given");
    EXPECT_EQ(printedBy([&] { actions.loadAUEffect(kPluginsIn, 0, kDelay, "Given"); }),
              "[AU] loading effect Given into inFx0...\n");
    answer("Echo");
    EXPECT_EQ(inputChain.slot(0).name, "Echo");
}

// The container slot is what rendering reads, so it has to be empty before the host deallocates
// the unit; in the other order a render pass could still call a block whose resources are gone.
TEST_F(ActionsPlugins, LoadingOverASlotEmptiesTheContainerBeforeTheHostReleasesTheUnit) {
    const auto old = loadedEffect(kPluginsIn, 2, "Old");
    // Set on the old plug-in so that the later check can tell a reset bypass from one that was
    // never on.
    inputChain.setBypass(2, true);
    bool containerEmptyFirst = false;
    // Looks at the slot at the very moment of deallocation. The flag starts false, so the test
    // also fails if this callback never runs.
    old->onDeallocate = [&] { containerEmptyFirst = !inputChain.slot(2).renderBlock; };
    actions.loadAUEffect(kPluginsIn, 2, kDelay, "New");
    // Checked while the new load is still unanswered: the old unit goes when the load is
    // requested, not when it completes.
    EXPECT_TRUE(containerEmptyFirst);
    EXPECT_FALSE(old->allocated);
    EXPECT_FALSE(host.loadedUnits().contains("inFx2"));

    answer("New");
    EXPECT_EQ(inputChain.slot(2).name, "New");
    EXPECT_FALSE(inputChain.slot(2).bypass) << "a new plug-in starts unbypassed";

    const auto instrument = [&] {
        actions.loadAUInstrument(1, kSynth, "");
        return answer();
    }();
    instrument->onDeallocate = [&] { containerEmptyFirst = !rack.slot(1).renderBlock; };
    // Reset after the effect's part of the test, or its true would hide a wrong order in the
    // instrument unload.
    containerEmptyFirst = false;
    actions.unloadAUInstrument(1);
    EXPECT_TRUE(containerEmptyFirst);
    EXPECT_TRUE(host.loadedUnits().size() == 1 && host.loadedUnits().contains("inFx2"));
}

TEST_F(ActionsPlugins, BypassIsWrittenStraightIntoTheContainerSlot) {
    loadedEffect(kPluginsOut, 7, "Tail");
    actions.loadAUInstrument(0, kSynth, "");
    answer();
    actions.bypassAUEffect(kPluginsOut, 7, true);
    actions.bypassAUInstrument(0, true);
    // Effect slots run from 0 to 7 and instrument slots from 0 to 1, so these two calls name
    // places just past the end and have to be harmless.
    actions.bypassAUEffect(kPluginsOut, 8, true);
    actions.bypassAUInstrument(2, true);
    EXPECT_TRUE(outputChain.slot(7).bypass);
    EXPECT_TRUE(rack.slot(0).bypass);
    actions.bypassAUInstrument(0, false);
    EXPECT_FALSE(rack.slot(0).bypass);
}

TEST_F(ActionsPlugins, FailuresAndMissingPartsPrintTheirLines) {
    struct Case {
        const char* name;
        std::function<void()> given;
        std::function<void()> when;
        std::string printed;
    };
    // The lambdas run only in the loop below, where each row first changes the setup and then
    // issues its commands under capture.
    const Case cases[] = {
        {"no host for an instrument", [&] { unlink(&Actions::Links::pluginHost); },
         [&] { actions.loadAUInstrument(0, kSynth, "S"); },
         "[AU] loadAUInstrument: pluginHost or instrumentRack is nil\n"},
        {"no rack", [&] { unlink(&Actions::Links::instrumentRack); },
         [&] { actions.loadAUInstrument(1, kSynth, "S"); },
         "[AU] loadAUInstrument: pluginHost or instrumentRack is nil\n"},
        {"no host for an effect", [&] { unlink(&Actions::Links::pluginHost); },
         [&] { actions.loadAUEffect(kPluginsIn, 0, kDelay, "D"); },
         "[AU] loadAUEffect: pluginHost is nil\n"},
        {"no chain", [&] { unlink(&Actions::Links::outputAUChain); },
         [&] { actions.loadAUEffect(kPluginsOut, 0, kDelay, "D"); },
         "[AU] loadAUEffect: chain is nil\n"},
        {"slots out of range", [] {},
         [&] {
             // Each index lies just outside its range, 0 to 1 for instruments and 0 to 7 for
             // effects. Such calls print nothing, unlike those with a missing host or container.
             actions.loadAUInstrument(2, kSynth, "S");
             actions.loadAUEffect(kPluginsIn, -1, kDelay, "D");
             actions.loadAUEffect(kPluginsOut, 8, kDelay, "D");
             actions.unloadAUEffect(kPluginsIn, 8);
             actions.removeAUEffectNode(kPluginsIn, 8);
         },
         ""},
        {"a session operation", [&] { transport.sessionOperation = true; },
         [&] {
             actions.loadAUInstrument(0, kSynth, "S");
             actions.loadAUEffect(kPluginsIn, 0, kDelay, "D");
             actions.addAUEffectNode(kPluginsOut, kDelay, "D");
             AUHostConfig saved;
             // One filled slot gives the restore something to load, so the absence of a request
             // shows that the command was refused.
             saved.inputEffectSlots[0] = AUSlotPersistence{kDelay.type, kDelay.uri, false};
             actions.restoreAUPlugins(saved);
         },
         ""},
    };
    for (const Case& c : cases) {
        // Earlier rows take links away or set the flag, so every row begins from full links and a
        // free transport.
        connect();
        transport.sessionOperation = false;
        c.given();
        EXPECT_EQ(printedBy(c.when), c.printed) << c.name;
        EXPECT_TRUE(components.requests.empty()) << c.name;
    }
    EXPECT_EQ(host.loadGeneration("inFx8"), 0u) << "an out-of-range key is never touched";

    // The last row left the session operation flag set, which would refuse the loads below.
    connect();
    transport.sessionOperation = false;
    actions.loadAUInstrument(1, kSynth, "S");
    printed = printedBy([&] {
        // First kind of failure: no unit is created at all. The host prints its line first, then
        // the controller reports the same reason.
        components.answer(std::unexpected(PluginError{"no such plug-in"}));
        queue.runDue();
    });
    EXPECT_EQ(printed, "[AUHost] instantiate FAILED for inst1: no such plug-in\n"
                       "[AU] instrument load FAILED: no such plug-in\n");
    EXPECT_FALSE(rack.slot(1).renderBlock);

    actions.loadAUEffect(kPluginsOut, 3, kDelay, "D");
    // Second kind of failure: the unit exists but refuses to allocate, so the error comes from the
    // host's configure step. The slot stays empty here too.
    auto refusing = std::make_shared<FakeUnit>(kDelay);
    refusing->refuseAllocation = true;
    printed = printedBy([&] {
        components.answer(refusing);
        queue.runDue();
    });
    EXPECT_EQ(printed, "[AUHost] configure/allocate FAILED for outFx3: out of resources\n"
                       "[AU] effect load FAILED: out of resources\n");
    EXPECT_FALSE(outputChain.slot(3).renderBlock);
}

TEST_F(ActionsPlugins, AddLoadsIntoTheFirstFreeSlotAndAFullChainSaysSo) {
    // Slot 2 is left as a gap, so the add below shows that it takes the lowest free slot and not
    // the one after the last plug-in.
    for (const int64_t slot : {0, 1, 3})
        loadedEffect(kPluginsIn, slot, "N" + std::to_string(slot));
    actions.addAUEffectNode(kPluginsIn, kDelay, "Added");
    answer("Added");
    EXPECT_EQ(printed, "[AUHost] loaded Added into inFx2\n[AU] effect loaded: Added\n");
    EXPECT_EQ(inputChain.slot(2).name, "Added");

    for (const int64_t slot : {4, 5, 6, 7})
        loadedEffect(kPluginsIn, slot, "N");
    EXPECT_EQ(printedBy([&] { actions.addAUEffectNode(kPluginsIn, kDelay, "More"); }),
              "[AU] effect chain full (8 nodes)\n");
    EXPECT_TRUE(components.requests.empty());

    // Two adds before the first completes pick the same slot; the second wins.
    actions.addAUEffectNode(kPluginsOut, kDelay, "A");
    actions.addAUEffectNode(kPluginsOut, kDelay, "B");
    // Slot 0 still counted as free when B was added, because A had not completed. B's load
    // therefore made A's stale, and slot 1 stays empty.
    answer("A");
    EXPECT_EQ(printed,
              "[AUHost] stale load for outFx0 discarded (slot moved on mid-instantiate)\n");
    answer("B");
    EXPECT_EQ(outputChain.slot(0).name, "B");
    EXPECT_FALSE(outputChain.slot(1).renderBlock);
}

// Removing slot 1 from 0, 1, 2 and 4 moves 2 to 1 and 4 to 2, so the older gap at 3 closes as
// well. Name, bypass and host key have to move along with each unit.
TEST_F(ActionsPlugins, RemoveClosesTheGapWithoutLoadingAgain) {
    const auto u0 = loadedEffect(kPluginsIn, 0, "Zero");
    const auto u1 = loadedEffect(kPluginsIn, 1, "One");
    const auto u2 = loadedEffect(kPluginsIn, 2, "Two");
    const auto u4 = loadedEffect(kPluginsIn, 4, "Four");
    inputChain.setBypass(2, true);
    // Same slot number in the other chain, to show that a removal touches only the chain it names.
    const auto outside = loadedEffect(kPluginsOut, 2, "Elsewhere");

    actions.removeAUEffectNode(kPluginsIn, 1);
    EXPECT_TRUE(components.requests.empty()) << "nothing is instantiated again";
    EXPECT_FALSE(u1->allocated);

    struct Expected {
        std::shared_ptr<FakeUnit> unit;
        std::string name;
        bool bypass;
    };
    const Expected expected[] = {{u0, "Zero", false}, {u2, "Two", true}, {u4, "Four", false}};
    for (int64_t slot = 0; slot < 3; ++slot) {
        const Expected& e = expected[slot];
        const AUEffectChain::Slot s = inputChain.slot(slot);
        // The very same block as before the removal, which shows that the running unit was moved
        // and not replaced by an equal one.
        EXPECT_EQ(s.renderBlock, e.unit->block) << slot;
        EXPECT_EQ(s.name, e.name) << slot;
        EXPECT_EQ(s.bypass, e.bypass) << slot;
        EXPECT_EQ(host.loadedUnits().at("inFx" + std::to_string(slot)), e.unit) << slot;
        EXPECT_TRUE(e.unit->allocated) << slot;
    }
    // The vacated places must be empty in the chain and in the host's map alike; a key left behind
    // would name a unit that now lives elsewhere.
    for (int64_t slot = 3; slot < 8; ++slot) {
        EXPECT_FALSE(inputChain.slot(slot).renderBlock) << slot;
        EXPECT_FALSE(host.loadedUnits().contains("inFx" + std::to_string(slot))) << slot;
    }
    EXPECT_EQ(outputChain.slot(2).name, "Elsewhere");
    EXPECT_EQ(host.loadedUnits().at("outFx2"), outside);
}

// A saved slot holds type, URI and bypass but no display name. Restoring therefore asks for loads
// with an empty name, and the name shown later is the unit's own.
TEST_F(ActionsPlugins, SavedSetupIsRestoredWithItsBypass) {
    actions.loadAUInstrument(1, kSynth, "");
    answer("Synth");
    loadedEffect(kPluginsOut, 5, "Echo");
    actions.bypassAUInstrument(1, true);
    actions.bypassAUEffect(kPluginsOut, 5, true);

    transport.sessionOperation = true; // the setup is saved whatever runs
    const AUHostConfig saved = actions.currentAUConfig();
    AUHostConfig expected;
    expected.instrumentSlots[1] = AUSlotPersistence{kSynth.type, kSynth.uri, true};
    expected.outputEffectSlots[5] = AUSlotPersistence{kDelay.type, kDelay.uri, true};
    EXPECT_EQ(saved, expected);

    // Restored by a fresh start; positions without a slot are skipped.
    TransportState freshTransport{96000, 48000};
    // Shares only the tape slots and the queue with the fixture; transport, components, host and
    // containers are new, so nothing already loaded can leak into the restore.
    Actions fresh{freshTransport, slots, TapeSlots::kSlotCapacity};
    test::HeldComponents freshComponents;
    AUPluginHost freshHost{freshComponents, queue, 48000, kMaxFrames};
    AUInstrumentRack freshRack{kMaxFrames, noSleep()};
    AUEffectChain freshIn{kMaxFrames, noSleep()}, freshOut{kMaxFrames, noSleep()};
    fresh.attach({.pluginHost = &freshHost,
                  .instrumentRack = &freshRack,
                  .inputAUChain = &freshIn,
                  .outputAUChain = &freshOut});
    AUHostConfig restored = saved;
    // Appended behind the regular positions, so these entries point at slots that do not exist.
    // Only two requests may follow from the four filled entries.
    restored.instrumentSlots.push_back(AUSlotPersistence{kSynth.type, "urn:test:extra", false});
    restored.outputEffectSlots.push_back(AUSlotPersistence{kDelay.type, "urn:test:extra", true});

    EXPECT_EQ(printedBy([&] { fresh.restoreAUPlugins(restored); }),
              "[AU] loading instrument  into slot 1...\n[AU] loading effect  into outFx5...\n");
    ASSERT_EQ(freshComponents.requests.size(), 2u);
    EXPECT_EQ(freshComponents.requests[0].description, kSynth);
    EXPECT_EQ(freshComponents.requests[1].description, kDelay);
    // Nothing has been answered yet, so this passes only if type, URI and the wished bypass are
    // remembered from the request.
    EXPECT_EQ(fresh.currentAUConfig(), expected) << "slots still loading are saved as requested";

    // The names follow the order of the requests, instrument before effect, and each answer makes
    // the next request the oldest one.
    for (const char* name : {"Synth", "Echo"}) {
        auto unit = std::make_shared<FakeUnit>(freshComponents.requests.front().description);
        unit->name = name;
        freshComponents.answer(unit);
    }
    // Both answers are already waiting, so a single run completes the two loads in request order.
    printed = printedBy([&] { queue.runDue(); });
    EXPECT_EQ(printed, "[AUHost] loaded Synth into inst1\n[AU] instrument loaded: Synth\n"
                       "[AUHost] loaded Echo into outFx5\n[AU] effect loaded: Echo\n");
    // A plain load starts unbypassed, so a restored bypass has to be applied as part of completing
    // the load.
    EXPECT_TRUE(freshRack.slot(1).bypass);
    EXPECT_EQ(freshRack.slot(1).name, "Synth");
    EXPECT_TRUE(freshOut.slot(5).bypass);
    EXPECT_EQ(freshOut.slot(5).name, "Echo");
    EXPECT_EQ(fresh.currentAUConfig(), expected);
}

TEST_F(ActionsPlugins, SetupWithoutAHostIsEmptyAndContainersAreOptional) {
    loadedEffect(kPluginsIn, 0, "Kept");
    inputChain.setBypass(0, true);
    unlink(&Actions::Links::inputAUChain);
    AUHostConfig expected;
    // The host supplies type and URI, the container the bypass. With the chain unlinked, the
    // bypass set above cannot be read and is saved as false.
    expected.inputEffectSlots[0] = AUSlotPersistence{kDelay.type, kDelay.uri, false};
    EXPECT_EQ(actions.currentAUConfig(), expected) << "no chain: not bypassed";

    unlink(&Actions::Links::pluginHost);
    EXPECT_EQ(actions.currentAUConfig(), AUHostConfig{});
}

} // namespace
} // namespace kr
