/*
 * Loads LV2 plug-ins for tests, turning instantiation with a completion callback into a blocking
 * call. The suite creates one component object for all its tests, and load() needs it to exist.
 */
#include "support/TestPlugins.h"

#include "support/TestPaths.h"

#include <cstdlib>
#include <future>
#include <thread>

namespace kr::test {

void useTestPluginPath() {
    setenv("LV2_PATH", lv2Path(), 1);
}

PluginComponents::Result instantiateAndWait(PluginComponents& components,
                                            const PluginDescription& description,
                                            PluginRenderSettings settings,
                                            bool* completedOnCaller) {
    std::promise<PluginComponents::Result> promise;
    const auto caller = std::this_thread::get_id();
    // The lambda may capture locals by reference because the caller waits for the promise. The
    // thread flag is written before set_value, so it is settled once get() returns.
    components.instantiate(description, settings, [&](PluginComponents::Result result) {
        if (completedOnCaller) *completedOnCaller = std::this_thread::get_id() == caller;
        promise.set_value(std::move(result));
    });
    return promise.get_future().get();
}

void LV2PluginSuite::SetUpTestSuite() {
    // The path must be set first, as it counts only for worlds created afterwards.
    useTestPluginPath();
    components = new LV2PluginComponents();
}

void LV2PluginSuite::TearDownTestSuite() {
    delete components;
    components = nullptr;
}

std::shared_ptr<PluginUnit> LV2PluginSuite::load(uint32_t type, const char* uri,
                                                 uint32_t maxFrames) {
    auto result = instantiateAndWait(*components, {type, uri}, {kTestSampleRate, maxFrames});
    // EXPECT lets the function go on and return null.
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result ? *result : nullptr;
}

} // namespace kr::test
