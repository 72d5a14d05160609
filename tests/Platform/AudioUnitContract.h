/*
 * Opens a backend's default devices with real units and checks what they promise: slice sizes,
 * sample time, stopping, freedom from allocation and the status for each bad request. The fixture
 * builds the hardware from the test parameter, and prepare() sets up a unit with a probe as its
 * callback context. The probe then works on the thread that runs the callbacks, while the test
 * watches its atomic counters. A probe is declared after its unit and so destroyed first, which is
 * why the tests stop or dispose of the unit before leaving the scope.
 */
#pragma once

// The behaviour every audio backend owes the units, run against the virtual
// backend (unit tests) and JACK dummy servers (integration tests). Include
// it in one file per test program and instantiate AudioUnitContract there.

#include "Platform/Audio/AudioHardware.h"
#include "Platform/Audio/AudioInputUnit.h"
#include "Platform/Audio/AudioOutputUnit.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/AllocationCounter.h"
#include "support/Eventually.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace kr::test {

using namespace std::chrono_literals;

// One backend to test: the name is used in test names and messages, and make builds fresh hardware
// for each test, giving null when the backend cannot be had.
struct AudioBackendCase {
    std::string name;
    std::function<std::unique_ptr<AudioHardware>(MainQueue&)> make;
    // A backend this machine may lack (no server started): then skip.
    bool optional = false;
};

// GoogleTest finds this through the parameter's namespace and prints the name instead of the raw
// bytes of the struct.
inline void PrintTo(const AudioBackendCase& backend, std::ostream* out) {
    *out << backend.name;
}

// The result becomes part of the test's name, so GoogleTest needs it to be unique among the cases
// and made of letters, digits and underscores.
inline std::string backendCaseName(const testing::TestParamInfo<AudioBackendCase>& info) {
    return info.param.name;
}

// Checks every slice an output unit renders against the callback contract.
struct RenderProbe {
    // The limits that render() checks against. They are plain fields, so they have to be set
    // before the unit starts.
    uint32_t maxFrames = 0;
    uint32_t channels = 0;
    std::chrono::milliseconds delay{0};

    // Raised on entry, and finished on exit, so the two differ exactly while a callback is under
    // way. The stop test depends on that difference.
    std::atomic<uint64_t> entered{0};
    std::atomic<uint64_t> finished{0};
    std::atomic<bool> contractBroken{false};
    std::atomic<std::thread::id> thread{};
    // Starting at 0 makes the first slice prove that a started unit counts its sample time from 0.
    double nextSampleTime = 0; // I/O thread only

    static AudioStatus render(void* context, AudioRenderFlags&, const AudioTimeStamp& time,
                              uint32_t frames, AudioBufferList buffers) {
        auto& probe = *static_cast<RenderProbe*>(context);
        probe.thread.store(std::this_thread::get_id());
        probe.entered.fetch_add(1);
        // A slice has 1 to maxFrames frames, one buffer per channel, a host time, and begins where
        // the last one ended: after slices of 64 and 64 frames the third must have sample time
        // 128.
        bool kept = frames >= 1 && frames <= probe.maxFrames && buffers.size() == probe.channels &&
                    time.sampleTime == probe.nextSampleTime && time.hostTime > 0;
        for (AudioBuffer& buffer : buffers) {
            // Every channel has its own buffer. A slice of 64 frames needs 256 bytes in each, no
            // more and no less.
            kept = kept && buffer.channelCount == 1 && buffer.data &&
                   buffer.byteSize == frames * sizeof(float);
            if (buffer.data) std::fill_n(buffer.data, frames, 0.0f);
        }
        // Only ever set, never cleared, so one bad slice among many is still seen at the end.
        if (!kept) probe.contractBroken.store(true);
        probe.nextSampleTime = time.sampleTime + frames;
        // Sleeps between the two counters, so that a stop has a good chance of arriving in the
        // middle of a callback.
        if (probe.delay.count() > 0) std::this_thread::sleep_for(probe.delay);
        probe.finished.fetch_add(1);
        return kAudioNoError;
    }
};

// Fetches every input slice with render() and records what render answered.
struct CaptureProbe {
    AudioInputUnit* unit = nullptr;
    // Allocated in full by the constructor, since the allocation test allows none in the callback.
    std::vector<std::vector<float>> planes;
    std::vector<AudioBuffer> buffers;

    std::atomic<uint64_t> slices{0};
    std::atomic<uint64_t> failedRenders{0};
    // Answers to two requests that capture() makes wrong on purpose. Both start as kAudioNoError,
    // so a test cannot pass before a slice has arrived.
    std::atomic<AudioStatus> tooManyFrames{kAudioNoError};
    std::atomic<AudioStatus> tooFewBuffers{kAudioNoError};
    std::atomic<std::thread::id> thread{};

    CaptureProbe(AudioInputUnit& input, uint32_t channels, uint32_t maxFrames)
        : unit(&input), planes(channels, std::vector<float>(maxFrames)), buffers(channels) {}

    static AudioStatus capture(void* context, AudioRenderFlags& flags, const AudioTimeStamp& time,
                               uint32_t frames) {
        auto& probe = *static_cast<CaptureProbe*>(context);
        probe.thread.store(std::this_thread::get_id());
        // Described anew for each slice, because the byte size follows the frame count and
        // render() is given the same list.
        for (size_t c = 0; c < probe.buffers.size(); ++c)
            probe.buffers[c] =
                AudioBuffer{1, frames * uint32_t{sizeof(float)}, probe.planes[c].data()};
        const AudioBufferList all(probe.buffers);
        if (probe.unit->render(flags, time, frames, all) != kAudioNoError)
            probe.failedRenders.fetch_add(1);
        // One frame more than the slice holds, and more than the buffers describe, so render() has
        // to refuse it. It comes after the proper request, whose result is counted separately.
        probe.tooManyFrames.store(probe.unit->render(flags, time, frames + 1, all));
        // Leaves out the last buffer, so there is one fewer than the format has channels.
        probe.tooFewBuffers.store(
            probe.unit->render(flags, time, frames, all.first(all.size() - 1)));
        // Counted last, so a test that sees a slice here also sees the answers recorded for it.
        probe.slices.fetch_add(1);
        return kAudioNoError;
    }
};

// Holds one backend with its default devices and the output's nominal rate, which the tests use
// for both kinds of unit.
class AudioUnitContract : public testing::TestWithParam<AudioBackendCase> {
protected:
    void SetUp() override {
        hardware = GetParam().make(queue);
        // Skipping returns from here, and GoogleTest then leaves out the test body, as it also
        // does after a failed assertion in SetUp.
        if (!hardware && GetParam().optional) GTEST_SKIP() << GetParam().name << " is not running";
        ASSERT_TRUE(hardware) << GetParam().name << " backend is not available";
        auto output = hardware->defaultDevice(AudioScope::output);
        auto input = hardware->defaultDevice(AudioScope::input);
        ASSERT_TRUE(output && input);
        outputDevice = *output;
        inputDevice = *input;
        // A failed read becomes 0 and is caught by the next check.
        rate = hardware->nominalSampleRate(outputDevice).value_or(0);
        ASSERT_GT(rate, 0);
    }

    // Gives the first setting that failed, otherwise the answer of initialize(). All four setters
    // run before the loop looks at any status, because the list is built first. The probe's limits
    // are filled in before that, so that they hold from the first callback.
    AudioStatus prepare(AudioOutputUnit& unit, RenderProbe& probe, uint32_t maxFrames) {
        probe.maxFrames = maxFrames;
        probe.channels = 2;
        for (AudioStatus status : {unit.setDevice(outputDevice), unit.setStreamFormat({rate, 2}),
                                   unit.setMaximumFramesPerSlice(maxFrames),
                                   unit.setRenderCallback(&RenderProbe::render, &probe)})
            if (status != kAudioNoError) return status;
        return unit.initialize();
    }

    // As for the output unit, except that the probe already got its sizes from its constructor,
    // which must be given the same maxFrames.
    AudioStatus prepare(AudioInputUnit& unit, CaptureProbe& probe, uint32_t maxFrames) {
        for (AudioStatus status : {unit.setDevice(inputDevice), unit.setStreamFormat({rate, 2}),
                                   unit.setMaximumFramesPerSlice(maxFrames),
                                   unit.setInputCallback(&CaptureProbe::capture, &probe)})
            if (status != kAudioNoError) return status;
        return unit.initialize();
    }

    // Counts the allocations of the thread that runs the callbacks while
    // `more` further callbacks run.
    template <class Probe>
    uint64_t allocationsDuring(Probe& probe, const std::atomic<uint64_t>& callbacks,
                               uint64_t more) {
        // The counter watches one thread, whose id is known only after the first callback has run.
        EXPECT_TRUE(eventually([&] { return probe.thread.load() != std::thread::id{}; }));
        test::AllocationCounter counter(probe.thread.load());
        // Read after the counter exists, so the callbacks waited for all end while it is counting.
        // With 7 done and 20 more asked for, the wait lasts until 27.
        const uint64_t from = callbacks.load();
        EXPECT_TRUE(eventually([&] { return callbacks.load() >= from + more; }));
        return static_cast<uint64_t>(counter.count());
    }

    // Declared before the hardware that is built on it, so that it is destroyed after it.
    ManualMainQueue queue;
    std::unique_ptr<AudioHardware> hardware;
    AudioDeviceID outputDevice = kNoAudioDevice;
    AudioDeviceID inputDevice = kNoAudioDevice;
    double rate = 0;
};

TEST_P(AudioUnitContract, DevicesReportNamesUIDsStreamsAndRates) {
    auto devices = hardware->devices();
    ASSERT_TRUE(devices);
    // The defaults must be in the device list, and only once each.
    EXPECT_TRUE(std::ranges::count(*devices, outputDevice) == 1);
    EXPECT_TRUE(std::ranges::count(*devices, inputDevice) == 1);
    for (AudioDeviceID device : *devices) {
        EXPECT_NE(device, kNoAudioDevice);
        auto uid = hardware->uid(device);
        ASSERT_TRUE(uid);
        EXPECT_FALSE(uid->empty());
        EXPECT_EQ(hardware->uid(device), uid) << "a UID is stable";
        EXPECT_TRUE(hardware->name(device));
    }
    auto outputs = hardware->streamConfiguration(outputDevice, AudioScope::output);
    auto inputs = hardware->streamConfiguration(inputDevice, AudioScope::input);
    ASSERT_TRUE(outputs && inputs);
    EXPECT_GE(std::ranges::max(*outputs), 1u);
    EXPECT_GE(std::ranges::max(*inputs), 1u);
    auto rates = hardware->availableNominalSampleRates(outputDevice);
    ASSERT_TRUE(rates);
    // Ranges include both ends, so a backend can state a single fixed rate as a range whose
    // minimum equals its maximum.
    EXPECT_TRUE(std::ranges::any_of(*rates, [&](const AudioValueRange& range) {
        return range.minimum <= rate && rate <= range.maximum;
    }));
}

TEST_P(AudioUnitContract, OutputUnitRendersSlicesUntilStopped) {
    AudioOutputUnit unit(*hardware);
    RenderProbe probe;
    // A small limit, so that a device with longer cycles has to cut them up and the probe sees
    // several slices per cycle.
    ASSERT_EQ(prepare(unit, probe, 64), kAudioNoError);
    ASSERT_EQ(unit.start(), kAudioNoError);
    EXPECT_TRUE(unit.isRunning());
    EXPECT_TRUE(eventually([&] { return probe.finished.load() >= 20; }));
    ASSERT_EQ(unit.stop(), kAudioNoError);
    // Taken after stop() has returned; from then on the count may not move.
    const uint64_t atStop = probe.entered.load();
    // Room for a callback that must not come: load can only shorten it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe.entered.load(), atStop);
    EXPECT_FALSE(probe.contractBroken.load());

    // A restart counts sample time from 0 again.
    RenderProbe again;
    // Set by hand because this probe does not go through prepare(). The unit keeps its device,
    // format and slice limit through uninitialize().
    again.maxFrames = 64;
    again.channels = 2;
    ASSERT_EQ(unit.uninitialize(), kAudioNoError);
    ASSERT_EQ(unit.setRenderCallback(&RenderProbe::render, &again), kAudioNoError);
    ASSERT_EQ(unit.initialize(), kAudioNoError);
    ASSERT_EQ(unit.start(), kAudioNoError);
    EXPECT_TRUE(eventually([&] { return again.finished.load() >= 5; }));
    // Ends the callbacks without a stop() first, so the result can be read and the probe can go.
    unit.dispose();
    EXPECT_FALSE(again.contractBroken.load());
}

// A stop that returned early would leave a callback using a probe that its owner believes is free,
// so it has to wait until the running one has finished.
TEST_P(AudioUnitContract, StopWaitsForASlowCallbackAndNothingRunsAfterIt) {
    AudioOutputUnit unit(*hardware);
    RenderProbe probe;
    probe.delay = 15ms;
    ASSERT_EQ(prepare(unit, probe, 4096), kAudioNoError);
    ASSERT_EQ(unit.start(), kAudioNoError);
    ASSERT_TRUE(eventually([&] { return probe.entered.load() >= 2; }));
    ASSERT_EQ(unit.stop(), kAudioNoError);
    // Read before finished, so a callback still sleeping in its delay leaves finished one behind
    // and fails the comparison.
    const uint64_t entered = probe.entered.load();
    EXPECT_EQ(probe.finished.load(), entered) << "stop returned while a callback ran";
    // Room for a callback that must not come: load can only shorten it.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(probe.entered.load(), entered);
}

TEST_P(AudioUnitContract, InputUnitHandsEachSliceToRender) {
    AudioInputUnit unit(*hardware);
    CaptureProbe probe(unit, 2, 128);
    ASSERT_EQ(prepare(unit, probe, 128), kAudioNoError);
    AudioRenderFlags flags = 0;
    // The unit is initialised and the buffers are enough, so the only thing wrong with this
    // request is that no callback is running.
    EXPECT_EQ(unit.render(flags, {}, 16, probe.buffers), kAudioInvalidState)
        << "render outside the input callback";
    ASSERT_EQ(unit.start(), kAudioNoError);
    EXPECT_TRUE(eventually([&] { return probe.slices.load() >= 10; }));
    ASSERT_EQ(unit.stop(), kAudioNoError);
    // The proper request of every slice must succeed even though two bad ones follow each time.
    EXPECT_EQ(probe.failedRenders.load(), 0u);
    EXPECT_EQ(probe.tooManyFrames.load(), kAudioTooManyFrames);
    EXPECT_EQ(probe.tooFewBuffers.load(), kAudioInvalidParameter);
}

TEST_P(AudioUnitContract, RenderAndCaptureCallbacksDoNotAllocate) {
    {
        AudioOutputUnit unit(*hardware);
        RenderProbe probe;
        ASSERT_EQ(prepare(unit, probe, 128), kAudioNoError);
        ASSERT_EQ(unit.start(), kAudioNoError);
        // Waits on finished and not on entered, so that whole callbacks are covered.
        EXPECT_EQ(allocationsDuring(probe, probe.finished, 20), 0u) << "render path";
        // Stopped before the probe goes: the unit's callback writes into it.
        ASSERT_EQ(unit.stop(), kAudioNoError);
    }
    // The output unit is gone by now, so this part measures the capture path alone.
    AudioInputUnit unit(*hardware);
    CaptureProbe probe(unit, 2, 128);
    ASSERT_EQ(prepare(unit, probe, 128), kAudioNoError);
    ASSERT_EQ(unit.start(), kAudioNoError);
    EXPECT_EQ(allocationsDuring(probe, probe.slices, 20), 0u) << "capture path";
    ASSERT_EQ(unit.stop(), kAudioNoError);
}

TEST_P(AudioUnitContract, BadRequestsGiveStatuses) {
    constexpr AudioDeviceID unknown = 999999;
    EXPECT_EQ(hardware->name(unknown).error(), kAudioUnknownDevice);
    EXPECT_EQ(hardware->nominalSampleRate(unknown).error(), kAudioUnknownDevice);
    EXPECT_EQ(hardware->setBufferFrameSize(unknown, 256), kAudioUnknownDevice);
    EXPECT_EQ(hardware->setBufferFrameSize(outputDevice, 0), kAudioInvalidParameter);
    EXPECT_EQ(hardware->addListener(unknown, AudioDeviceProperty::isAlive, [] {}).error(),
              kAudioUnknownDevice);

    AudioOutputUnit output(*hardware);
    EXPECT_EQ(output.start(), kAudioInvalidState) << "start before initialise";
    EXPECT_EQ(output.setStreamFormat({rate, 0}), kAudioFormatNotSupported);
    EXPECT_EQ(output.setStreamFormat({0, 2}), kAudioFormatNotSupported);
    EXPECT_EQ(output.setStreamFormat({rate, kMaxAudioChannels + 1}), kAudioFormatNotSupported);
    EXPECT_EQ(output.setMaximumFramesPerSlice(0), kAudioInvalidParameter);
    // The three refused formats above must not have been stored. The device is missing too, so
    // this also shows that the format is checked first.
    EXPECT_EQ(output.initialize(), kAudioFormatNotSupported) << "no format yet";
    ASSERT_EQ(output.setStreamFormat({rate, 2}), kAudioNoError);
    EXPECT_EQ(output.initialize(), kAudioUnknownDevice) << "no device yet";
    // setDevice() takes any id without looking it up; initialize() is where an unknown one is
    // found.
    ASSERT_EQ(output.setDevice(unknown), kAudioNoError);
    EXPECT_EQ(output.initialize(), kAudioUnknownDevice);

    AudioInputUnit input(*hardware);
    auto inputs = hardware->streamConfiguration(inputDevice, AudioScope::input);
    ASSERT_TRUE(inputs);
    // The sum starts at 1 and so gives one channel more than the device has: streams {2} or {1, 1}
    // both give 3. The unit accepts the format, and only initialize() compares it with the device.
    const auto tooMany = std::accumulate(inputs->begin(), inputs->end(), 1u);
    ASSERT_EQ(input.setDevice(inputDevice), kAudioNoError);
    ASSERT_EQ(input.setStreamFormat({rate, tooMany}), kAudioNoError);
    EXPECT_EQ(input.initialize(), kAudioFormatNotSupported);
    ASSERT_EQ(input.setStreamFormat({rate, 1}), kAudioNoError);
    ASSERT_EQ(input.initialize(), kAudioNoError);
    EXPECT_EQ(input.setDevice(outputDevice), kAudioInvalidState) << "settings while initialised";
    // Unlike uninitialize(), this is final: the unit still has a valid device and format but can
    // no longer be initialised.
    input.dispose();
    EXPECT_EQ(input.initialize(), kAudioInvalidState) << "after dispose";
    EXPECT_EQ(input.start(), kAudioInvalidState);
}

} // namespace kr::test
