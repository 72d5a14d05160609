/*
 * Loads LV2 units through the plug-in host and checks three outcomes: a unit that loads although
 * its format was refused, a URI that cannot be instantiated, and a unit that renders in an effect
 * chain slot. The host hands each outcome over on a main queue that only the test runs, so
 * `loadAndWait` decides when the callback fires and captures what is printed then. The tests
 * compare that text, the callback's result and the host's table of loaded units.
 */
#include "Audio/AUEffectChain.h"
#include "Audio/AUPluginHost.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/TestPlugins.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kr {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The plug-in host over the real LV2 layer.
class AUPluginHostLV2Test : public test::LV2PluginSuite {
protected:
    // Loads into `key`, waits for the main-queue hand-over and returns what was printed.
    std::string loadAndWait(uint32_t type, const char* uri, const std::string& key) {
        // Cleared first, so a value found afterwards can only come from this load.
        result.reset();
        host.instantiate({type, uri}, key,
                         [this](AUPluginHost::Result loaded) { result = std::move(loaded); });
        // Relies on the host posting to the queue after a failure as well as a success; the loop
        // ends on nothing else.
        while (queue.pending() == 0)
            std::this_thread::yield();
        // Capturing starts after the wait, so only what the queued work prints is returned.
        testing::internal::CaptureStdout();
        queue.runDue();
        return testing::internal::GetCapturedStdout();
    }

    // Declared before the host that is built on it, so it is destroyed after the host.
    ManualMainQueue queue;
    AUPluginHost host{*components, queue, test::kTestSampleRate, 512u};
    // Empty until the callback has run, then a unit or an error; hence the tests check both
    // levels.
    std::optional<AUPluginHost::Result> result;
};

TEST_F(AUPluginHostLV2Test, MonoEffectRefusesStereoAndStillLoads) {
    const std::string printed = loadAndWait(kPluginTypeEffect, test::kMonoPluginUri, "inFx1");
    EXPECT_THAT(printed, StartsWith("[AUHost] format set failed ("));
    EXPECT_THAT(printed, HasSubstr("), AU default: 1 ch, 48000 Hz, Float32, deinterleaved\n"));
    EXPECT_THAT(printed, ::testing::EndsWith(" into inFx1\n"));
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(host.loadedUnits().at("inFx1"), **result);
}

TEST_F(AUPluginHostLV2Test, MissingPluginFailsToInstantiate) {
    const std::string printed = loadAndWait(kPluginTypeEffect, "urn:korvalin:absent", "outFx0");
    EXPECT_THAT(printed, StartsWith("[AUHost] instantiate FAILED for outFx0: "));
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_EQ(printed, "[AUHost] instantiate FAILED for outFx0: " + result->error().message + "\n");
    EXPECT_TRUE(host.loadedUnits().empty());
}

TEST_F(AUPluginHostLV2Test, LoadedDelayRendersFromAnEffectChainSlot) {
    EXPECT_EQ(loadAndWait(kPluginTypeEffect, test::kMdaDelayUri, "inFx3"),
              "[AUHost] loaded MDA Delay into inFx3\n");
    ASSERT_TRUE(result && result->has_value());
    const std::shared_ptr<PluginUnit>& unit = **result;
    // The limit given to the host. The 1024 frames processed below exceed it, so the chain has to
    // render them in more than one run.
    EXPECT_EQ(unit->maximumFramesToRender(), 512u);

    AUEffectChain chain(8192);
    chain.loadSlot(3, unit->renderBlock(), "Delay");
    std::vector<float> left(1024, 0.25f), right(1024, 0.25f);
    chain.process(left.data(), right.data(), 1024, {});
    for (size_t k = 0; k < left.size(); ++k)
        ASSERT_TRUE(std::isfinite(left[k]) && std::isfinite(right[k])) << "frame " << k;
    chain.unloadSlot(3);
    // `unit` refers into `result`, which still shares ownership, so the unit outlives its removal
    // from the host.
    host.unload("inFx3");
    EXPECT_TRUE(host.loadedUnits().empty());
}

} // namespace
} // namespace kr
