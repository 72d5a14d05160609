#include "OSC/OSCEncode.h"
#include "OSC/OSCReader.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using kr::OSCArg;
using kr::OSCEncode::Bytes;

// A controller sending 20 parameter changes in one bundle.
static void BM_DecodeBundleOf20Messages(benchmark::State& state) {
    std::vector<Bytes> messages;
    for (int i = 0; i < 20; ++i) {
        messages.push_back(kr::OSCEncode::message("/kr/track/" + std::to_string(i) + "/vol",
                                                  {0.5f, std::int64_t{i}, std::string("fader")}));
    }
    const auto datagram = kr::OSCEncode::bundle(messages, 1);
    std::size_t dispatched = 0;
    const kr::OSCReader reader(
        [&dispatched](std::string, std::vector<kr::OSCValue>) { ++dispatched; });
    for (auto _ : state)
        reader.handlePacket(datagram);
    benchmark::DoNotOptimize(dispatched);
}
BENCHMARK(BM_DecodeBundleOf20Messages)->Unit(benchmark::kMicrosecond);

// The state output's largest bundle: 256 tracks, built once per tick (33 ms at 30 Hz).
static void BM_EncodeStateBundle256Tracks(benchmark::State& state) {
    constexpr std::int64_t trackCount = 256;
    for (auto _ : state) {
        std::vector<Bytes> messages;
        messages.reserve(trackCount + 5);
        messages.push_back(kr::OSCEncode::message(
            "/kr/transport", {std::int64_t{1}, std::int64_t{0}, std::int64_t{123456},
                              std::int64_t{0}, std::int64_t{480000}, std::int64_t{1},
                              std::int64_t{1}, std::int64_t{0}, std::int64_t{2880000}, 48000.0f}));
        messages.push_back(
            kr::OSCEncode::message("/kr/bpm", {120.0f, std::int64_t{4}, std::int64_t{1}}));
        messages.push_back(kr::OSCEncode::message("/kr/meters", {0.1f, 0.2f, 0.3f, 0.4f, 0.0f}));
        messages.push_back(kr::OSCEncode::message(
            "/kr/tracks", {trackCount, std::int64_t{0}, std::int64_t{480000}}));
        for (std::int64_t t = 0; t < trackCount; ++t) {
            messages.push_back(
                kr::OSCEncode::message("/kr/track/" + std::to_string(t),
                                       {1.0f, std::int64_t{0}, std::int64_t{0}, 0.25f, 0.25f}));
        }
        messages.push_back(kr::OSCEncode::message("/kr/flags", {std::int64_t{0}, std::int64_t{1},
                                                                std::int64_t{0}, std::int64_t{0},
                                                                std::int64_t{1}, std::int64_t{0}}));
        benchmark::DoNotOptimize(kr::OSCEncode::bundle(messages, 1));
    }
}
BENCHMARK(BM_EncodeStateBundle256Tracks)->Unit(benchmark::kMicrosecond);

} // namespace
