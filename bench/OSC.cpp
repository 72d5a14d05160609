/*
 * Times the OSC code in both directions: reading a datagram of 20 messages, and building the state
 * bundle from a looper's lists. Both prepare their input before the timed loop, so that only the
 * reader's or the builder's work counts.
 */
#include "OSC/OSCEncode.h"
#include "OSC/OSCReader.h"
#include "OSC/OSCStateOutput.h"
#include "State/LooperState.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

using kr::OSCArg;
using kr::OSCEncode::Bytes;

// A controller sending 20 parameter changes in one bundle.
static void BM_DecodeBundleOf20Messages(benchmark::State& state) {
    std::vector<Bytes> messages;
    for (int i = 0; i < 20; ++i) {
        // Three argument types in each message, a float, a 64-bit integer and a string, so that
        // the reader has to tell them apart.
        messages.push_back(kr::OSCEncode::message("/kr/track/" + std::to_string(i) + "/vol",
                                                  {0.5f, std::int64_t{i}, std::string("fader")}));
    }
    const auto datagram = kr::OSCEncode::bundle(messages, 1);
    std::size_t dispatched = 0;
    // The handler only counts, so the time is that of decoding and of handing over each address
    // with its arguments.
    const kr::OSCReader reader(
        [&dispatched](std::string, std::vector<kr::OSCValue>) { ++dispatched; });
    for (auto _ : state)
        reader.handlePacket(datagram);
    benchmark::DoNotOptimize(dispatched);
}
BENCHMARK(BM_DecodeBundleOf20Messages)->Unit(benchmark::kMicrosecond);

// The state output's bundle as one tick builds it (33 ms apart at 30 Hz).
static void BM_StateBundle(benchmark::State& state) {
    kr::LooperState looper;
    const std::int64_t trackCount = state.range(0);
    looper.trackCount = trackCount;
    // Each per-track list gets exactly trackCount entries, so that list lengths and track count
    // agree: with Arg(16), 16 of each.
    looper.syncedTrackVols = std::vector<float>(static_cast<std::size_t>(trackCount), 0.8f);
    looper.syncedTrackMuted = std::vector<bool>(static_cast<std::size_t>(trackCount), false);
    looper.syncedTrackSide = std::vector<std::int64_t>(static_cast<std::size_t>(trackCount), 0);
    looper.syncedTrackPeakL = std::vector<float>(static_cast<std::size_t>(trackCount), 0.25f);
    looper.syncedTrackPeakR = std::vector<float>(static_cast<std::size_t>(trackCount), 0.25f);
    for (auto _ : state)
        benchmark::DoNotOptimize(kr::OSCStateOutput::stateBundle(looper));
}
BENCHMARK(BM_StateBundle)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace
