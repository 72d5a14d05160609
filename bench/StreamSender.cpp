/*
 * Times the sender's work for a block of audio without a network or real waiting. A hand-driven
 * queue supplies both the sender's timer and the host clock, so advancing it runs the due work on
 * the benchmark's own thread. The encoded frames end in a destination that drops them.
 */
#include "KorvalinStream/VXHostClock.h"
#include "KorvalinStream/VXStreamSender.h"
#include "Platform/Queues/ManualMainQueue.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

using namespace std::chrono_literals;

class DiscardingDestination final : public kr::VXStreamDestination {
public:
    const std::string& id() const override { return id_; }
    std::expected<void, kr::VXStreamError> start(std::shared_ptr<const kr::VXStreamLink>) override {
        return {};
    }
    void stop(const std::optional<Frame>&) override {}
    // Marks the frame's bytes as used, so the compiler cannot drop the work of making them.
    void send(const Frame& frame, bool) override { benchmark::DoNotOptimize(frame.data()); }
    void update(const kr::VXStream::Info&) override {}
    void restartIfNeeded() override {}
    kr::VXStreamDestinationStatus status() const override { return {}; }

private:
    std::string id_ = "discard";
};

// One drain tick carrying 10 ms of 44.1 kHz audio: conversion, packing, encoding.
void BM_SenderDrainTick44100(benchmark::State& state) {
    auto queue = std::make_shared<kr::ManualMainQueue>(100s);
    // The lambda holds a raw pointer: the queue is declared first and so outlives the clock.
    kr::VXHostClock::ScopedTestSource clock(
        [q = queue.get()] { return uint64_t(q->now().count()); });
    auto config =
        kr::VXStreamSender::Config::make("korvalin-mac", "Korvalin", kr::VXStream::Kind::output,
                                         kr::VXStream::TimeRef::output, "Bench", "0a1b2c3d");
    kr::VXStreamSender sender(config, 512, 44100, {std::make_shared<DiscardingDestination>()},
                              queue);
    sender.start();
    std::vector<float> left(441), right(441);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    // Starts at the queue's own 100 s, in nanoseconds.
    double hostNs = 100e9;
    for (auto _ : state) {
        // 441 frames at 44.1 kHz last 10 ms, the step between stamps.
        sender.push(left.data(), right.data(), 441, static_cast<uint64_t>(hostNs), 44100);
        hostNs += 10e6;
        queue->advance(5ms);
    }
    sender.stop();
}
BENCHMARK(BM_SenderDrainTick44100)->Unit(benchmark::kMicrosecond);

} // namespace
