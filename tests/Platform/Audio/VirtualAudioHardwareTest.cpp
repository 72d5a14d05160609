/*
 * Drives the virtual audio backend through input and output units and checks slicing, timing,
 * captured samples, property reads, listeners and exclusive use. The fixture's tests run on a
 * manual clock, where a call to pull() runs a device cycle, so they can compare exact counts and
 * samples. The VirtualAudioClock tests let the hardware keep its own time and wait for callbacks
 * from another thread. Callbacks are static functions that reach their recorder through the
 * context pointer, so a recorder has to stay alive while its unit runs. Listener calls wait on the
 * main queue until a test calls runDue().
 */
#include "Platform/Audio/VirtualAudioHardware.h"

#include "Platform/Audio/AudioInputUnit.h"
#include "Platform/Audio/AudioOutputUnit.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "Platform/WavBytes.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;

// A count above zero gives that side one stream of that many channels; zero leaves its stream list
// as a new description has it. The UID comes from the name, so two calls with the same name
// describe devices that share a UID, which the unplugging test relies on.
VirtualAudioDevice makeDevice(const std::string& name, uint32_t inputs, uint32_t outputs) {
    VirtualAudioDevice device;
    device.name = name;
    device.uid = "virtual:" + name;
    if (inputs > 0) device.inputStreams = {inputs};
    if (outputs > 0) device.outputStreams = {outputs};
    return device;
}

// Records what an input unit captured, slice after slice.
struct Recorder {
    // Set before the unit starts, because capture() calls back into this unit to fetch the
    // samples.
    AudioInputUnit* unit = nullptr;
    // One plane per channel. Its size also decides how many buffers capture() offers to render(),
    // so it is resized before the unit starts.
    std::vector<std::vector<float>> captured;
    // Holds three channels of 1024 frames, which bounds both the planes in captured and the frames
    // in a slice.
    std::array<float, 1024> scratch[3]{};

    // The callback itself is given no samples, only flags, a time and a frame count; it must fetch
    // the slice with render() before it returns. Each buffer describes one channel, so a slice of
    // 300 frames has buffers of 1200 bytes.
    static AudioStatus capture(void* context, AudioRenderFlags& flags, const AudioTimeStamp& time,
                               uint32_t frames) {
        auto& self = *static_cast<Recorder*>(context);
        std::vector<AudioBuffer> buffers;
        for (size_t c = 0; c < self.captured.size(); ++c)
            buffers.push_back({1, frames * uint32_t{sizeof(float)}, self.scratch[c].data()});
        // A non-zero status is returned before anything is appended, so the planes keep equal
        // lengths. The test relies on kAudioNoError being zero.
        if (AudioStatus status = self.unit->render(flags, time, frames, buffers)) return status;
        // Only the first `frames` samples of the scratch planes belong to this slice; the rest may
        // be left from a longer one.
        for (size_t c = 0; c < self.captured.size(); ++c)
            self.captured[c].insert(self.captured[c].end(), self.scratch[c].begin(),
                                    self.scratch[c].begin() + frames);
        return kAudioNoError;
    }
};

// Counts what an output unit asks for. The totals are atomic because under the hardware's own
// clock the callback runs on another thread while the test polls them.
struct SliceCounter {
    std::atomic<int> slices{0};
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> lastSlice{0};
    // Filled only up to the capacity reserved beforehand, so recording a time never makes the
    // vector grow inside the callback. It is not atomic and is read only when no cycle can be
    // running.
    std::vector<AudioTimeStamp> times; // first slices only

    static AudioStatus render(void* context, AudioRenderFlags&, const AudioTimeStamp& time,
                              uint32_t frames, AudioBufferList) {
        auto& self = *static_cast<SliceCounter*>(context);
        if (self.times.size() < self.times.capacity()) self.times.push_back(time);
        self.slices.fetch_add(1);
        self.frames.fetch_add(frames);
        self.lastSlice.store(frames);
        return kAudioNoError;
    }
};

class VirtualAudioHardwareTest : public testing::Test {
protected:
    // A refused description fails the test but still gives an id, kNoAudioDevice, instead of
    // reading a result that is not there.
    AudioDeviceID add(VirtualAudioDevice device) {
        auto id = hardware.addDevice(std::move(device));
        EXPECT_TRUE(id);
        return id.value_or(kNoAudioDevice);
    }

    // Runs an input unit on the device for the given pulls; one plane per channel.
    std::vector<std::vector<float>> capture(AudioDeviceID device, double rate, uint32_t channels,
                                            std::initializer_list<uint32_t> pulls) {
        AudioInputUnit unit(hardware);
        Recorder recorder;
        recorder.unit = &unit;
        recorder.captured.resize(channels);
        EXPECT_EQ(unit.setDevice(device), kAudioNoError);
        EXPECT_EQ(unit.setStreamFormat({rate, channels}), kAudioNoError);
        // Matches the length of the recorder's scratch planes, so that no slice can run past them.
        EXPECT_EQ(unit.setMaximumFramesPerSlice(1024), kAudioNoError);
        EXPECT_EQ(unit.setInputCallback(&Recorder::capture, &recorder), kAudioNoError);
        EXPECT_EQ(unit.initialize(), kAudioNoError);
        EXPECT_EQ(unit.start(), kAudioNoError);
        // One pull must run exactly one unit, so a device that ran none, or a second unit left on
        // it, shows up here.
        for (uint32_t frames : pulls)
            EXPECT_EQ(hardware.pull(device, frames), 1);
        // The recorder is declared after the unit and so is destroyed first; disposing of the unit
        // here ends its use of the recorder before that happens.
        unit.dispose();
        return recorder.captured;
    }

    // Declared before the hardware, which is built on it, so that it is also destroyed after it.
    ManualMainQueue queue;
    VirtualAudioHardware hardware{queue, VirtualAudioHardware::Clock::manual};
};

// pull() returns how many units ran, so the same call tells apart a unit that is only initialised,
// one that is started, one that is stopped and a device without units.
TEST_F(VirtualAudioHardwareTest, ManualPullRunsOneCycleOfTheDevicesStartedUnitsInSlices) {
    const AudioDeviceID studio = add(makeDevice("Studio", 0, 2));
    const AudioDeviceID other = add(makeDevice("Other", 0, 2));
    AudioOutputUnit unit(hardware);
    SliceCounter counter;
    // Room for the three slices expected below; without it the counter would keep no times.
    counter.times.reserve(3);
    ASSERT_EQ(unit.setDevice(studio), kAudioNoError);
    ASSERT_EQ(unit.setStreamFormat({48000, 2}), kAudioNoError);
    // Below the 256 frames pulled, so that one cycle has to be cut into slices of 100, 100 and 56
    // frames.
    ASSERT_EQ(unit.setMaximumFramesPerSlice(100), kAudioNoError);
    ASSERT_EQ(unit.setRenderCallback(&SliceCounter::render, &counter), kAudioNoError);
    ASSERT_EQ(unit.initialize(), kAudioNoError);
    EXPECT_EQ(hardware.pull(studio, 256), 0) << "not started";

    ASSERT_EQ(unit.start(), kAudioNoError);
    EXPECT_EQ(hardware.pull(studio, 256), 1);
    EXPECT_EQ(counter.slices.load(), 3);
    EXPECT_EQ(counter.frames.load(), 256u);
    EXPECT_EQ(counter.lastSlice.load(), 56u);
    // Slices of one cycle: sample time counts on, host time by the frames passed.
    ASSERT_EQ(counter.times.size(), 3u);
    EXPECT_EQ(counter.times[1].sampleTime, 100);
    EXPECT_EQ(counter.times[2].sampleTime, 200);
    // The third slice begins 200 frames after the first: 200 * 1,000,000,000 / 48000 is 4,166,666
    // ns after integer division. Both times come from the same cycle, so no real time enters into
    // it.
    EXPECT_EQ(counter.times[2].hostTime - counter.times[0].hostTime,
              200 * 1'000'000'000ull / 48000);
    EXPECT_EQ(hardware.pull(other, 256), 0);

    ASSERT_EQ(unit.stop(), kAudioNoError);
    EXPECT_EQ(hardware.pull(studio, 256), 0);
    EXPECT_EQ(counter.slices.load(), 3);
}

TEST_F(VirtualAudioHardwareTest, AnExclusiveDeviceServesOneStreamAndBusyUnitsMayKeepTime) {
    VirtualAudioDevice description = makeDevice("Exclusive", 0, 2);
    description.exclusive = true;
    description.bufferFrameSize = 128;
    const AudioDeviceID device = add(description);
    // Stops short of initialize(), because that is the step whose answer differs between the three
    // units.
    auto prepare = [&](AudioOutputUnit& unit, SliceCounter& counter) {
        EXPECT_EQ(unit.setDevice(device), kAudioNoError);
        EXPECT_EQ(unit.setStreamFormat({48000, 2}), kAudioNoError);
        EXPECT_EQ(unit.setRenderCallback(&SliceCounter::render, &counter), kAudioNoError);
    };
    SliceCounter firstCounter, secondCounter;
    auto first = std::make_unique<AudioOutputUnit>(hardware);
    prepare(*first, firstCounter);
    ASSERT_EQ(first->initialize(), kAudioNoError);

    AudioOutputUnit second(hardware);
    prepare(second, secondCounter);
    // The first unit was never started, so initialising is what claims an exclusive device.
    EXPECT_EQ(second.initialize(), kAudioDeviceBusy);
    // A refused initialize() leaves the unit open to settings, so it can be told to keep time by
    // itself and try again.
    ASSERT_EQ(second.setInternalClockWhenBusy(true), kAudioNoError);
    ASSERT_EQ(second.initialize(), kAudioNoError);
    EXPECT_TRUE(second.runsOnInternalClock());
    ASSERT_EQ(second.start(), kAudioNoError);
    // The first unit is initialised but not started, so the one unit counted is the second. pull()
    // drives the internal clock too, which is why it receives all 128 frames.
    EXPECT_EQ(hardware.pull(device, 128), 1); // only the internal clock runs
    EXPECT_EQ(secondCounter.frames.load(), 128u);

    // Destroying the unit gives up its claim. The second unit is still running, yet on its
    // internal clock it does not hold the device, so the third can take it.
    first.reset(); // the device is free again
    AudioOutputUnit third(hardware);
    prepare(third, firstCounter);
    EXPECT_EQ(third.initialize(), kAudioNoError);
    EXPECT_FALSE(third.runsOnInternalClock());
}

// Checks the samples against the sine formula, at the unit's rate rather than the device's.
TEST_F(VirtualAudioHardwareTest, VirtualInputDeliversAKnownToneThroughRender) {
    // The device runs at 44100 Hz; the unit asks for 48000 Hz frames.
    VirtualAudioDevice description = makeDevice("Tone", 2, 0);
    description.nominalSampleRate = 44100;
    description.input = VirtualInputSignal::tone(1000, 0.5f);
    const AudioDeviceID device = add(description);

    // Two pulls of 300 must join without a jump: frame 300 continues the phase where frame 299
    // left it.
    const auto channels = capture(device, 48000, 2, {300, 300});
    ASSERT_EQ(channels[0].size(), 600u);
    for (size_t n = 0; n < 600; ++n) {
        // At 48000 Hz a 1000 Hz tone repeats every 48 frames, so frame 12 is the peak of 0.5 and
        // frame 24 is back near zero. Samples counted at 44100 Hz would drift away from this at
        // once.
        const double expected = 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(n) / 48000);
        ASSERT_NEAR(channels[0][n], expected, 1e-5) << "frame " << n;
        ASSERT_EQ(channels[1][n], channels[0][n]);
    }
}

// Plays a file shorter than the capture and narrower than the device, so that both frames and
// channels have to wrap round.
TEST_F(VirtualAudioHardwareTest, WavInputLoopsTheFileChannelByChannel) {
    test::TempDir folder;
    // 16-bit stereo, three frames: left 0.5, -0.5, 0.25; right 0.125, 0, -1.
    const std::vector<int16_t> samples{16384, 4096, -16384, 0, 8192, -32768};
    std::string data;
    // Samples go in interleaved, left then right. The cast keeps the bits of negative values, and
    // a 16-bit sample reads back divided by 32768, as 16384 gives 0.5 and -32768 gives -1.
    for (int16_t s : samples)
        test::put(data, static_cast<uint16_t>(s), 2);
    test::writeFile(folder / "loop.wav", test::wav({.channels = 2}, data));

    VirtualAudioDevice description = makeDevice("Player", 3, 0);
    description.input = VirtualInputSignal::wav(folder / "loop.wav");
    const AudioDeviceID device = add(description);
    // The first pull of four frames passes the end of the three-frame file and takes frame 1
    // again; the second must go on from frame 2, which shows that the position is kept between
    // pulls.
    const auto channels = capture(device, 48000, 3, {4, 3});
    const std::vector<float> left{0.5f, -0.5f, 0.25f, 0.5f, -0.5f, 0.25f, 0.5f};
    const std::vector<float> right{0.125f, 0.0f, -1.0f, 0.125f, 0.0f, -1.0f, 0.125f};
    EXPECT_EQ(channels[0], left);
    EXPECT_EQ(channels[1], right);
    EXPECT_EQ(channels[2], left) << "channel 3 plays file channel 1";

    description.input = VirtualInputSignal::wav(folder / "missing.wav");
    // A file that cannot be read is reported when the device is added, not later as silence during
    // a cycle.
    EXPECT_EQ(hardware.addDevice(description).error(), kAudioInvalidParameter);
    test::writeFile(folder / "bad.wav", "RIFF0000WAVEjunk");
    description.input = VirtualInputSignal::wav(folder / "bad.wav");
    EXPECT_EQ(hardware.addDevice(description).error(), kAudioInvalidParameter);
}

// Follows a device through removal with a unit still running on it: the notifications, the new
// default, the silence and the ids given out afterwards.
TEST_F(VirtualAudioHardwareTest, UnpluggingADeviceFiresItsListenersMovesTheDefaultAndSilencesIt) {
    const AudioDeviceID first = add(makeDevice("First", 2, 2));
    const AudioDeviceID second = add(makeDevice("Second", 2, 2));
    // Clears what adding the devices put on the queue, so that the counts below belong to the
    // removal alone.
    queue.runDue();
    EXPECT_EQ(hardware.defaultDevice(AudioScope::output), first);

    int listChanges = 0, defaultOutputChanges = 0, firstDied = 0, secondDied = 0;
    // The returned tokens are kept in locals for the whole test, because a listener lasts only as
    // long as its token.
    auto list = hardware.addListener(AudioSystemProperty::deviceList, [&] { ++listChanges; });
    auto defaultOutput = hardware.addListener(AudioSystemProperty::defaultOutputDevice,
                                              [&] { ++defaultOutputChanges; });
    auto firstAlive =
        hardware.addListener(first, AudioDeviceProperty::isAlive, [&] { ++firstDied; });
    auto secondAlive =
        hardware.addListener(second, AudioDeviceProperty::isAlive, [&] { ++secondDied; });
    ASSERT_TRUE(firstAlive && secondAlive);

    AudioInputUnit unit(hardware);
    Recorder recorder;
    recorder.unit = &unit;
    recorder.captured.resize(2);
    ASSERT_EQ(unit.setDevice(first), kAudioNoError);
    ASSERT_EQ(unit.setStreamFormat({48000, 2}), kAudioNoError);
    ASSERT_EQ(unit.setInputCallback(&Recorder::capture, &recorder), kAudioNoError);
    ASSERT_EQ(unit.initialize(), kAudioNoError);
    ASSERT_EQ(unit.start(), kAudioNoError);

    ASSERT_EQ(hardware.removeDevice(first), kAudioNoError);
    EXPECT_EQ(listChanges, 0) << "listeners run on the main queue";
    queue.runDue();
    EXPECT_EQ(listChanges, 1);
    EXPECT_EQ(defaultOutputChanges, 1);
    EXPECT_EQ(firstDied, 1);
    // The listener belongs to one device, so the death of the first must not be reported for the
    // second.
    EXPECT_EQ(secondDied, 0);
    EXPECT_EQ(hardware.defaultDevice(AudioScope::output), second);
    EXPECT_EQ(hardware.devices(), std::vector<AudioDeviceID>{second});
    EXPECT_EQ(hardware.name(first).error(), kAudioUnknownDevice);
    EXPECT_EQ(hardware.removeDevice(first), kAudioUnknownDevice);

    // The unit was never stopped, so this asks for a cycle of a started unit whose device is gone.
    hardware.pull(first, 64);
    EXPECT_TRUE(recorder.captured[0].empty()) << "an unplugged device delivers nothing";

    // Ids stay with their UID for the whole run.
    EXPECT_EQ(add(makeDevice("First", 2, 2)), first);
    // A new UID must not be given an id that already belongs to another, even to one that was
    // unplugged.
    const AudioDeviceID third = add(makeDevice("Third", 2, 0));
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    // The first device is plugged in again by now, so its id is taken and the newcomer with the
    // same UID needs a different one.
    EXPECT_NE(add(makeDevice("First", 2, 2)), first) << "a second device of the same UID";
}

TEST_F(VirtualAudioHardwareTest,
       DeviceListenersFireForRateAndInputStreamChangesUntilTheirTokenEnds) {
    const AudioDeviceID device = add(makeDevice("Studio", 2, 2));
    int rateChanges = 0, streamChanges = 0;
    auto rate = hardware.addListener(device, AudioDeviceProperty::nominalSampleRate,
                                     [&] { ++rateChanges; });
    auto streams = hardware.addListener(device, AudioDeviceProperty::inputStreamConfiguration,
                                        [&] { ++streamChanges; });
    ASSERT_TRUE(rate && streams);

    ASSERT_EQ(hardware.setNominalSampleRate(device, 96000), kAudioNoError);
    // Splits one stream of two channels into two of one. The channel total stays at two, but the
    // change of layout alone has to fire the listener.
    ASSERT_EQ(hardware.setInputStreams(device, {1, 1}), kAudioNoError);
    queue.runDue();
    // One change gives one call, and neither listener fires for the other's property.
    EXPECT_EQ(rateChanges, 1);
    EXPECT_EQ(streamChanges, 1);
    EXPECT_EQ(hardware.nominalSampleRate(device), 96000);
    EXPECT_EQ(hardware.streamConfiguration(device, AudioScope::input),
              (std::vector<uint32_t>{1, 1}));

    // A listener removed after the change but before the queue runs is not called.
    ASSERT_EQ(hardware.setNominalSampleRate(device, 44100), kAudioNoError);
    // Ends the token while the notification for 44100 is still waiting on the queue.
    rate->reset();
    queue.runDue();
    EXPECT_EQ(rateChanges, 1);
    EXPECT_EQ(hardware.setNominalSampleRate(device, -1), kAudioInvalidParameter);
    EXPECT_EQ(hardware.setNominalSampleRate(999, 48000), kAudioUnknownDevice);
}

// Each field reset here stands for a property the device does not report; its read must give
// kAudioUnknownProperty, which differs from the kAudioUnknownDevice of a wrong id.
TEST_F(VirtualAudioHardwareTest, PropertiesADeviceDoesNotReportFailTheirReads) {
    VirtualAudioDevice description;
    description.outputStreams = {2};
    description.name.reset();
    description.sampleRateRanges.reset();
    description.nominalSampleRate.reset();
    description.bufferFrameSizeRange.reset();
    description.inputChannelNames = {"Left", ""};
    const AudioDeviceID device = add(description);

    EXPECT_EQ(hardware.name(device).error(), kAudioUnknownProperty);
    EXPECT_EQ(hardware.uid(device).error(), kAudioUnknownProperty);
    EXPECT_EQ(hardware.availableNominalSampleRates(device).error(), kAudioUnknownProperty);
    EXPECT_EQ(hardware.nominalSampleRate(device).error(), kAudioUnknownProperty);
    EXPECT_EQ(hardware.bufferFrameSizeRange(device).error(), kAudioUnknownProperty);
    // Elements count from 1, so 1 reads the first name, while 0 lies before the list and 3 past
    // its end.
    EXPECT_EQ(hardware.inputElementName(device, 1), "Left");
    for (uint32_t element : {0u, 2u, 3u})
        EXPECT_EQ(hardware.inputElementName(device, element).error(), kAudioUnknownProperty)
            << element;
    // Having no input streams is a valid answer, an empty list, and not a failed read.
    EXPECT_EQ(hardware.streamConfiguration(device, AudioScope::input), std::vector<uint32_t>{});
}

// Uses the hardware's own clock, since a manual pull would choose the cycle length itself and hide
// the buffer size.
TEST(VirtualAudioClock, TheBufferSizeSetBeforeInitialiseSetsTheCycle) {
    ManualMainQueue queue;
    VirtualAudioHardware hardware(queue);
    const AudioDeviceID device = hardware.addDevice(makeDevice("Studio", 0, 2)).value();
    AudioOutputUnit unit(hardware);
    ASSERT_EQ(unit.setDevice(device), kAudioNoError);
    ASSERT_EQ(unit.setStreamFormat({48000, 2}), kAudioNoError);
    // The second round sets a smaller size on the same unit, which shows that each initialize()
    // takes up the size anew.
    for (uint32_t frames : {128u, 64u}) {
        SliceCounter counter;
        ASSERT_EQ(unit.setRenderCallback(&SliceCounter::render, &counter), kAudioNoError);
        ASSERT_EQ(hardware.setBufferFrameSize(device, frames), kAudioNoError);
        ASSERT_EQ(unit.initialize(), kAudioNoError);
        ASSERT_EQ(unit.start(), kAudioNoError);
        while (counter.slices.load() < 3)
            std::this_thread::sleep_for(1ms); // paces the checks only
        // Ends the callbacks before the counter is read and before it goes out of scope at the end
        // of the round.
        ASSERT_EQ(unit.uninitialize(), kAudioNoError);
        EXPECT_EQ(counter.lastSlice.load(), frames);
        EXPECT_EQ(hardware.bufferFrameSize(device), frames);
    }
}

// The units that ran, in order, and the threads they ran on.
struct CallLog {
    // The log stops growing at this many calls, which bounds the work of the callbacks and gives
    // the test a point to wait for.
    static constexpr size_t kCalls = 40;
    std::mutex mutex;
    std::vector<std::pair<char, std::thread::id>> calls;

    void note(char unit) {
        // The test thread polls full() while callbacks append, so both take the lock.
        std::lock_guard lock(mutex);
        if (calls.size() < kCalls) calls.emplace_back(unit, std::this_thread::get_id());
    }
    bool full() {
        std::lock_guard lock(mutex);
        return calls.size() == kCalls;
    }
    static AudioStatus input(void* context, AudioRenderFlags&, const AudioTimeStamp&, uint32_t) {
        static_cast<CallLog*>(context)->note('i');
        return kAudioNoError;
    }
    static AudioStatus output(void* context, AudioRenderFlags&, const AudioTimeStamp&, uint32_t,
                              AudioBufferList) {
        static_cast<CallLog*>(context)->note('o');
        return kAudioNoError;
    }
};

// Starts an output and an input unit on one device and checks from the log that they take turns on
// a single thread.
TEST(VirtualAudioClock, ADevicesUnitsRunOnItsOneClockInputBeforeOutput) {
    ManualMainQueue queue;
    VirtualAudioHardware hardware(queue);
    const AudioDeviceID device = hardware.addDevice(makeDevice("Duplex", 2, 2)).value();
    CallLog log;
    AudioOutputUnit output(hardware);
    ASSERT_EQ(output.setDevice(device), kAudioNoError);
    ASSERT_EQ(output.setStreamFormat({48000, 2}), kAudioNoError);
    // Large enough for a cycle to fit in one slice. A cycle cut into several would log the same
    // unit several times in a row and break the alternation tested below.
    ASSERT_EQ(output.setMaximumFramesPerSlice(4096), kAudioNoError);
    ASSERT_EQ(output.setRenderCallback(&CallLog::output, &log), kAudioNoError);
    AudioInputUnit input(hardware);
    ASSERT_EQ(input.setDevice(device), kAudioNoError);
    ASSERT_EQ(input.setStreamFormat({48000, 2}), kAudioNoError);
    ASSERT_EQ(input.setMaximumFramesPerSlice(4096), kAudioNoError);
    ASSERT_EQ(input.setInputCallback(&CallLog::input, &log), kAudioNoError);
    ASSERT_EQ(output.initialize(), kAudioNoError);
    ASSERT_EQ(input.initialize(), kAudioNoError);
    // The output starts first; the input still comes first in each cycle once it runs.
    ASSERT_EQ(output.start(), kAudioNoError);
    ASSERT_EQ(input.start(), kAudioNoError);
    ASSERT_TRUE(test::eventually([&] { return log.full(); }));
    // Both units are ended before the log is read, which is why it can be read without the lock
    // from here on.
    ASSERT_EQ(input.uninitialize(), kAudioNoError);
    ASSERT_EQ(output.uninitialize(), kAudioNoError);

    const auto& calls = log.calls;
    // The output may have run some cycles alone before the input started, so the check begins at
    // the first 'i'. In o, o, i, o, i the distances 0, 1 and 2 from there must be i, o and i.
    const auto first = std::ranges::find(calls, 'i', &std::pair<char, std::thread::id>::first);
    ASSERT_NE(first, calls.end());
    for (auto call = first; call != calls.end(); ++call) {
        EXPECT_EQ(call->first, (call - first) % 2 == 0 ? 'i' : 'o') << call - calls.begin();
        // Compared with the very first call, so the input must have joined the thread that the
        // output was already using.
        EXPECT_EQ(call->second, calls.front().second) << call - calls.begin();
    }
}

TEST(AudioBackendChoice, AnEnvironmentSwitchForcesTheVirtualBackend) {
    // Static because it is installed for the whole process and has to outlive this test.
    static ManualMainQueue queue;
    MainQueue::install(&queue);
    // Drops any installed hardware, so that system() has to choose a backend again; the variable
    // is therefore set before that call.
    AudioHardware::install(nullptr);
    // Restored after, so that the tests that follow choose as a machine does.
    test::ScopedEnv backend("KORVALIN_AUDIO_BACKEND", "virtual");
    AudioHardware& system = AudioHardware::system();
    auto output = system.defaultDevice(AudioScope::output);
    ASSERT_TRUE(output);
    EXPECT_EQ(system.uid(*output), "virtual:Virtual Audio");
    // Both defaults are the same device, so the forced backend offers one that captures as well as
    // plays.
    EXPECT_EQ(system.defaultDevice(AudioScope::input), output);
}

} // namespace
} // namespace kr
