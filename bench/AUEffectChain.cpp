#include "Audio/AUEffectChain.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

using namespace kr;

// An effect that only pulls its input into its output, so that the benchmark
// measures the chain's own cost: the dry copy and the pull-input per slot.
class PassThrough final : public RenderBlock {
public:
    RenderStatus render(RenderFlags& flags, const AudioTimeStamp& timestamp, uint32_t frames,
                        int64_t, AudioBufferList output, PullInputBlock* pullInput) override {
        return pullInput->pull(flags, timestamp, frames, 0, output);
    }
};

void BM_AUEffectChainProcess(benchmark::State& state) {
    constexpr int64_t kFrames = 128;
    AUEffectChain chain(8192);
    for (int64_t i = 0; i < AUEffectChain::kSlotCount; ++i)
        chain.loadSlot(i, std::make_shared<PassThrough>(), "pass-through");
    std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f);
    const AudioTimeStamp timestamp;
    for (auto _ : state) {
        chain.process(left.data(), right.data(), kFrames, timestamp);
        benchmark::ClobberMemory();
    }
    state.counters["per slot"] =
        benchmark::Counter(static_cast<double>(state.iterations() * AUEffectChain::kSlotCount),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AUEffectChainProcess);

} // namespace
