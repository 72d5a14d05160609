/*
 * Runs one LV2 effect in two ways: through the host's component, which loads it and renders from a
 * pulled input, and straight through lilv with ports connected by hand. Both share URI, rate and
 * block size, so that their times can be subtracted. Where the plugin can't be had, each reports
 * an error in place of a time.
 */
#include "Platform/Plugins/LV2PluginComponents.h"

#include <benchmark/benchmark.h>
#include <future>
#include <lilv/lilv.h>
#include <vector>

// The hosted unit's render block against lilv_instance_run alone, both over
// the mda Delay of the system's LV2 folder at 256 frames: the difference is
// the block's own cost (pull-input, copies into and out of the ports).

namespace {

using namespace kr;

constexpr uint32_t kFrames = 256;
constexpr double kRate = 48000;
constexpr const char* kDelayUri = "http://drobilla.net/plugins/mda/Delay";

// The chain's pull-input, reduced to its copies.
class DryInput final : public PullInputBlock {
public:
    // The sources hold kFrames samples, so `frames` must not exceed 256, and `input` needs two
    // channels.
    RenderStatus pull(RenderFlags&, const AudioTimeStamp&, uint32_t frames, int64_t,
                      AudioBufferList input) override {
        std::copy_n(left_.data(), frames, input[0].data);
        std::copy_n(right_.data(), frames, input[1].data);
        return kRenderNoError;
    }

private:
    std::vector<float> left_ = std::vector<float>(kFrames, 0.25f);
    std::vector<float> right_ = std::vector<float>(kFrames, -0.25f);
};

void BM_PluginRenderBlock(benchmark::State& state) {
    LV2PluginComponents components;
    // The callback refers to this local promise; waiting on its future keeps the promise alive
    // until the result is in. No event loop runs meanwhile, so the result must come from within
    // the call or from another thread.
    std::promise<PluginComponents::Result> loaded;
    components.instantiate({kPluginTypeEffect, kDelayUri}, {kRate, kFrames},
                           [&](PluginComponents::Result result) { loaded.set_value(result); });
    const auto result = loaded.get_future().get();
    if (!result || !(*result)->allocateRenderResources()) {
        state.SkipWithError("mda Delay is not installed");
        return;
    }
    const auto block = (*result)->renderBlock();
    DryInput input;
    std::vector<float> left(kFrames), right(kFrames);
    auto buffers = stereoBuffers(left.data(), right.data(), kFrames);
    for (auto _ : state) {
        // Cleared for each buffer, so that no flag left by one render reaches the next.
        RenderFlags flags = 0;
        benchmark::DoNotOptimize(block->render(flags, {}, kFrames, 0, buffers, &input));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PluginRenderBlock);

void BM_LilvInstanceRun(benchmark::State& state) {
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kDelayUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    LilvInstance* instance = plugin ? lilv_plugin_instantiate(plugin, kRate, nullptr) : nullptr;
    if (!instance) {
        state.SkipWithError("mda Delay is not installed");
    } else {
        // Ports in the Delay's order: controls, then audio in and out, two each.
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        std::vector<float> controls(ports);
        // Only the defaults are asked for; the null pointers skip minima and maxima. The array
        // spans all ports, though the last four entries go unused.
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, controls.data());
        std::vector<std::vector<float>> audio(4, std::vector<float>(kFrames, 0.25f));
        // The last four ports take the audio buffers: with 7 ports, 0 to 2 get controls and port 3
        // gets audio[0]. The instance keeps these pointers, so neither vector may reallocate while
        // it runs.
        for (uint32_t i = 0; i < ports; ++i)
            lilv_instance_connect_port(
                instance, i, i < ports - 4 ? &controls[i] : audio[i - (ports - 4)].data());
        lilv_instance_activate(instance);
        for (auto _ : state) {
            lilv_instance_run(instance, kFrames);
            benchmark::ClobberMemory();
        }
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    // Reached with or without an instance; the world goes last, as the node and plugin belong to
    // it.
    lilv_node_free(uri);
    lilv_world_free(world);
}
BENCHMARK(BM_LilvInstanceRun);

} // namespace
