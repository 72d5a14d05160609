/*
 * Drives AUPluginHost, which keeps loaded units under string keys, with fakes for the platform and
 * the main queue. A load goes from the host into HeldComponents, which holds the request until a
 * test answers it; the answer then waits in ManualMainQueue, and the callback runs only once the
 * queue does. Loads, unloads and moves raise a generation per key, and an answer that arrives
 * after its key has moved on is dropped. Tests order these steps through the fixture's helpers and
 * compare the log lines the host prints.
 */
#include "Audio/AUPluginHost.h"

#include "Audio/AUHostError.h"
#include "Audio/AUSlotKey.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/FakePlugins.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace kr {
namespace {

using test::FakeUnit;
using test::HeldComponents;

constexpr double kRate = 48000;
const PluginDescription kDelay{kPluginTypeEffect, "urn:test:delay"};
const PluginDescription kReverb{kPluginTypeEffect, "urn:test:reverb"};

class AUPluginHostTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeUnit> unitOf(const PluginDescription& description) {
        return std::make_shared<FakeUnit>(description);
    }

    // Starts a load whose results are appended to `results`.
    void load(const PluginDescription& description, const std::string& key) {
        // The key is captured by copy because the callback runs later, when the caller's string
        // may be gone.
        host->instantiate(description, key, [this, key](AUPluginHost::Result result) {
            results.push_back({key, std::move(result)});
        });
    }

    // Answers the oldest load with `result` and returns what the main queue printed.
    std::string answer(PluginComponents::Result result) {
        // The answer is given before stdout is captured, so the returned text is only what the
        // main queue's work prints.
        components.answer(std::move(result));
        testing::internal::CaptureStdout();
        queue.runDue();
        return testing::internal::GetCapturedStdout();
    }

    // Loads a unit into `key` and answers at once.
    std::shared_ptr<FakeUnit> loaded(const std::string& key) {
        // The test shares ownership of the unit, so it can still read `allocated` after the host
        // has let go of it.
        auto unit = unitOf(kDelay);
        load(kDelay, key);
        answer(unit);
        return unit;
    }

    struct Finished {
        std::string key;
        AUPluginHost::Result result;
    };

    // The host is built from the queue and the components, so both must be declared before it;
    // members are destroyed in reverse, which ends the host before them.
    ManualMainQueue queue;
    HeldComponents components;
    // An optional lets a test destroy the host in the middle of a load, or rebuild it with another
    // rate.
    std::optional<AUPluginHost> host{std::in_place, components, queue, kRate, 512u};
    std::vector<Finished> results;
};

TEST_F(AUPluginHostTest, LoadIsConfiguredStoredAndCompletedOnTheMainQueue) {
    load(kDelay, "inFx2");
    ASSERT_EQ(components.requests.size(), 1u);
    EXPECT_EQ(components.requests[0].description, kDelay);
    EXPECT_EQ(components.requests[0].settings, (PluginRenderSettings{kRate, 512}));
    EXPECT_EQ(host->loadingDescription("inFx2"), kDelay);

    const auto unit = unitOf(kDelay);
    // Answers directly instead of through the helper, to leave room for a check between the answer
    // and the queue's run.
    components.answer(unit);
    EXPECT_TRUE(results.empty()) << "completed before the main queue ran";
    testing::internal::CaptureStdout();
    queue.runDue();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUHost] loaded Fake into inFx2\n");

    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].result.has_value());
    EXPECT_EQ(*results[0].result, unit);
    EXPECT_EQ(host->loadedUnits().at("inFx2"), unit);
    EXPECT_FALSE(host->loadingDescription("inFx2"));
    EXPECT_TRUE(unit->allocated);
    EXPECT_EQ(unit->inputFormat, (StreamFormat{kRate, 2}));
    EXPECT_EQ(unit->outputFormat, (StreamFormat{kRate, 2}));
    EXPECT_EQ(host->loadGeneration("inFx2"), 2u) << "unload, then the load itself";
}

TEST_F(AUPluginHostTest, SecondQuickLoadIntoAKeyOvertakesTheFirst) {
    load(kDelay, "inFx0");
    load(kReverb, "inFx0");
    EXPECT_EQ(host->loadingDescription("inFx0"), kReverb);

    // The oldest request is answered first, although the second load already owns the key. The
    // late unit is dropped before it is configured, which is why it stays unallocated.
    const auto first = unitOf(kDelay);
    EXPECT_EQ(answer(first),
              "[AUHost] stale load for inFx0 discarded (slot moved on mid-instantiate)\n");
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(first->allocated);
    EXPECT_TRUE(host->loadedUnits().empty());
    EXPECT_EQ(host->loadingDescription("inFx0"), kReverb) << "the later load is still in flight";

    const auto second = unitOf(kReverb);
    EXPECT_EQ(answer(second), "[AUHost] loaded Fake into inFx0\n");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(*results[0].result, second);
    EXPECT_EQ(host->loadedUnits().at("inFx0"), second);
}

TEST_F(AUPluginHostTest, UnloadDuringALoadMakesItStale) {
    load(kDelay, "outFx7");
    host->unload("outFx7");
    // The pending description goes at once, without waiting for the platform's answer.
    EXPECT_FALSE(host->loadingDescription("outFx7"));
    EXPECT_EQ(answer(unitOf(kDelay)),
              "[AUHost] stale load for outFx7 discarded (slot moved on mid-instantiate)\n");
    // A stale load does not call back at all, not even with an error, so a caller cannot count on
    // one completion per load.
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(host->loadedUnits().empty());
}

TEST_F(AUPluginHostTest, UnloadReleasesTheUnitAndBumpsTheGeneration) {
    host->unload("inst1");
    EXPECT_EQ(host->loadGeneration("inst1"), 1u) << "a key never used";
    EXPECT_TRUE(host->loadedUnits().empty());

    const auto unit = loaded("inst0");
    // Loading has already raised the generation, so the check is relative to the value read here.
    const uint64_t before = host->loadGeneration("inst0");
    host->unload("inst0");
    EXPECT_FALSE(unit->allocated);
    EXPECT_FALSE(host->loadedUnits().contains("inst0"));
    EXPECT_EQ(host->loadGeneration("inst0"), before + 1);
}

TEST_F(AUPluginHostTest, LoadingOverAUnitReleasesItFirst) {
    const auto old = loaded("inFx4");
    // This load is never answered: the old unit is released when the new load starts, not when it
    // completes.
    load(kReverb, "inFx4");
    EXPECT_FALSE(old->allocated);
    EXPECT_FALSE(host->loadedUnits().contains("inFx4")) << "the key is empty while loading";
}

TEST_F(AUPluginHostTest, RekeyMovesALoadedUnitToAnEmptyKey) {
    const auto unit = loaded("inFx3");
    // A key with only a load in flight holds no unit yet, so it still counts as empty and the move
    // is allowed.
    load(kReverb, "inFx2"); // in flight for the target key
    const uint64_t from = host->loadGeneration("inFx3");
    const uint64_t to = host->loadGeneration("inFx2");

    host->rekey("inFx3", "inFx2");
    EXPECT_EQ(host->loadedUnits().at("inFx2"), unit);
    EXPECT_FALSE(host->loadedUnits().contains("inFx3"));
    EXPECT_TRUE(unit->allocated) << "keeps its resources";
    // Both generations go up by one. The step on the target key is what makes the reverb load
    // stale; otherwise its late answer would replace the unit just moved there.
    EXPECT_EQ(host->loadGeneration("inFx3"), from + 1);
    EXPECT_EQ(host->loadGeneration("inFx2"), to + 1);
    EXPECT_EQ(answer(unitOf(kReverb)),
              "[AUHost] stale load for inFx2 discarded (slot moved on mid-instantiate)\n");
    EXPECT_EQ(host->loadedUnits().at("inFx2"), unit);
}

TEST_F(AUPluginHostTest, RekeyChangesNothingOntoAUnitOrFromAnEmptyKey) {
    const auto a = loaded("outFx0");
    const auto b = loaded("outFx1");
    // Plain `auto` makes a copy of the map, so later changes in the host cannot leak into the
    // expected value.
    const auto units = host->loadedUnits();
    const auto generations =
        std::vector{host->loadGeneration("outFx0"), host->loadGeneration("outFx1"),
                    host->loadGeneration("outFx5")};
    host->rekey("outFx1", "outFx0"); // onto a unit
    host->rekey("outFx5", "outFx6"); // from an empty key
    EXPECT_EQ(host->loadedUnits(), units);
    EXPECT_EQ(generations,
              (std::vector{host->loadGeneration("outFx0"), host->loadGeneration("outFx1"),
                           host->loadGeneration("outFx5")}));
    // A refused move leaves even the generation of its target alone: a key never used still reads
    // 0.
    EXPECT_EQ(host->loadGeneration("outFx6"), 0u);
    EXPECT_TRUE(a->allocated);
    EXPECT_TRUE(b->allocated);
}

TEST_F(AUPluginHostTest, ADestroyedHostStaysSilent) {
    load(kDelay, "inst0");
    // The request outlives the host. Its answer still reaches the queue, so the completion must
    // notice that the host is gone before it prints, stores or calls back.
    host.reset();
    EXPECT_EQ(answer(unitOf(kDelay)), "");
    EXPECT_TRUE(results.empty());
}

TEST_F(AUPluginHostTest, FailedLoadsCompleteWithTheErrorAndLeaveTheKeyEmpty) {
    struct Case {
        const char* name;
        std::function<PluginComponents::Result(std::shared_ptr<FakeUnit>)> answer;
        std::string printed;
        std::string error;
    };
    // A load can fail in three places: the platform reports an error, it delivers neither unit nor
    // error, or the unit refuses to allocate. In the second case the log prints the error's short
    // name, while the caller gets the readable message.
    const std::vector<Case> cases{
        {"platform error", [](auto) { return std::unexpected(PluginError{"no such plug-in"}); },
         "[AUHost] instantiate FAILED for inst1: no such plug-in\n", "no such plug-in"},
        {"no unit and no error", [](auto) { return std::shared_ptr<PluginUnit>(); },
         "[AUHost] instantiate FAILED for inst1: instantiationFailed\n",
         "Failed to instantiate Audio Unit"},
        {"allocation refused",
         [](auto unit) {
             unit->refuseAllocation = true;
             return unit;
         },
         "[AUHost] configure/allocate FAILED for inst1: out of resources\n", "out of resources"},
    };
    for (const Case& c : cases) {
        // Each case loads into the same key again, so a failure must also leave the key fit for
        // the next load.
        results.clear();
        load(kDelay, "inst1");
        EXPECT_EQ(answer(c.answer(unitOf(kDelay))), c.printed) << c.name;
        ASSERT_EQ(results.size(), 1u) << c.name;
        ASSERT_FALSE(results[0].result.has_value()) << c.name;
        EXPECT_EQ(results[0].result.error().message, c.error) << c.name;
        EXPECT_TRUE(host->loadedUnits().empty()) << c.name;
        EXPECT_FALSE(host->loadingDescription("inst1")) << c.name;
    }
}

TEST_F(AUPluginHostTest, HostWithoutAUsableRateFailsFormatNegotiation) {
    // Replaces the fixture's host with one whose rate is 0. The unit is an ordinary one, so the
    // rate alone causes the failure.
    host.emplace(components, queue, 0.0, 512u);
    load(kDelay, "inFx0");
    EXPECT_EQ(answer(unitOf(kDelay)),
              "[AUHost] configure/allocate FAILED for inFx0: formatNegotiationFailed\n");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result.error(), pluginError(AUHostError::formatNegotiationFailed));
}

TEST_F(AUPluginHostTest, RefusedFormatIsReportedAndTheLoadGoesOn) {
    struct Case {
        StreamFormat own;
        std::string printed;
    };
    // A unit that refuses the format keeps its own and still loads. At 48000 Hz mono only the
    // format line is printed; at 44100 Hz the warning follows, because the rate differs from the
    // host's 48000.
    const std::vector<Case> cases{
        {{kRate, 1},
         "[AUHost] format set failed (format refused), AU default: 1 ch, 48000 Hz, Float32, "
         "deinterleaved\n"},
        {{44100, 1},
         "[AUHost] format set failed (format refused), AU default: 1 ch, 44100 Hz, Float32, "
         "deinterleaved\n"
         "[AUHost] WARNING: sample rate mismatch (44100.0 vs 48000.0)\n"},
    };
    for (const Case& c : cases) {
        auto unit = unitOf(kDelay);
        unit->refuseFormat = true;
        unit->inputBuses = 0; // an instrument: only its output bus is offered the format
        unit->outputFormat = c.own;
        // Without a name the log shows a question mark.
        unit->name.reset();
        // The second round loads over the unit that the first one left in this key.
        load(kDelay, "inst0");
        EXPECT_EQ(answer(unit), c.printed + "[AUHost] loaded ? into inst0\n");
        EXPECT_TRUE(unit->allocated);
        EXPECT_EQ(host->loadedUnits().at("inst0"), unit);
    }
}

TEST(AUSlotKeyTest, NamesTheEighteenSlots) {
    EXPECT_EQ(instrumentSlotKey(1), "inst1");
    EXPECT_EQ(inputEffectSlotKey(0), "inFx0");
    EXPECT_EQ(outputEffectSlotKey(7), "outFx7");
    // The placement picks the prefix and the index is appended from zero: inputRouting with 3
    // gives the same key as inputEffectSlotKey(3) would.
    EXPECT_EQ(effectSlotKey(RuntimeFXPlacement::inputRouting, 3), "inFx3");
    EXPECT_EQ(effectSlotKey(RuntimeFXPlacement::trackOutput, 5), "outFx5");
}

TEST(AUHostErrorTest, MessagesAreReadable) {
    // This is also the text a load's callback receives when the platform gives neither a unit nor
    // an error.
    EXPECT_EQ(message(AUHostError::instantiationFailed), "Failed to instantiate Audio Unit");
    EXPECT_EQ(message(AUHostError::formatNegotiationFailed),
              "Audio Unit does not support required format");
}

} // namespace
} // namespace kr
