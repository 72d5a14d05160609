/*
 * Tests how AudioEngine opens, installs, runs and drops its input captures, using EngineRig's
 * simulated hardware. loadInputs picks the devices, reports at once and starts one task per device
 * found; a task opens its capture, waits until no session operation holds the transport, installs
 * the capture and reports again. Tests therefore wait on InputChanges for an exact number of
 * reports before they look at the engine. Pulling a device by hand shows whether a capture runs,
 * since the result counts the units that answered.
 */
#include "Audio/AudioEngine.h"
#include "Audio/StartupMetrics.h"
#include "support/AllocationCounter.h"
#include "support/EngineRig.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "support/ToneMeasure.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

namespace kr {
namespace {

using namespace std::chrono_literals;
using test::EngineRig;
using Errors = std::map<std::string, std::string>;

// Counts the engine's onInputsChanged calls, which come from the loading
// tasks' threads as well.
class InputChanges {
public:
    void attach(AudioEngine& engine) {
        engine.onInputsChanged = [this] {
            // Reports arrive on several threads, so the count changes only under the mutex that
            // the waiting test also takes.
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Waits for the count; the bound is only there so that a fault fails
    // instead of hanging.
    bool reach(int count) {
        std::unique_lock lock(mutex_);
        // The wait ends at `count` or more, but the result is true only for exactly that many, so
        // an extra report already made fails the test as well.
        return changed_.wait_for(lock, test::kHangLimit, [&] { return count_ >= count; }) &&
               count_ == count;
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        count_ = 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

class AudioEngineInputs : public testing::Test {
protected:
    // The start-up log lands in the working directory of an uninstalled program.
    void SetUp() override {
        // Remembered so that TearDown can leave the temporary folder again before the folder is
        // destroyed.
        previousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
    }
    void TearDown() override {
        // Flushed while the folder is still the working directory, so pending log lines end up
        // there.
        StartupMetrics::flush();
        std::filesystem::current_path(previousDirectory);
    }

    AudioDeviceID addMicrophone(const std::string& name, double rate = 48000,
                                VirtualInputSignal signal = VirtualInputSignal::silence()) {
        VirtualAudioDevice device;
        device.name = name;
        device.uid = "virtual:" + name;
        device.inputStreams = {2};
        device.nominalSampleRate = rate;
        device.input = std::move(signal);
        return rig.addDevice(device);
    }

    AudioEngine& build(AudioEngineConfig config = EngineRig::smallConfig()) {
        AudioEngine& engine = rig.build(config, std::nullopt, rig.device);
        // The callback belongs to one engine, so it has to be attached anew after every build.
        changes.attach(engine);
        return engine;
    }

    void holdTransport(bool held) {
        // The loading tasks look at this flag from their own threads, so it is changed only with
        // the transport locked.
        std::lock_guard lock(*rig.engine->transport());
        rig.engine->transport()->sessionOperation = held;
    }

    // An absent list and an empty one mean different things to loadInputs, hence the optional
    // around the vector.
    static AudioEngineConfig wanting(std::optional<std::vector<std::string>> uids,
                                     std::optional<std::string> uid = std::nullopt) {
        AudioEngineConfig config = EngineRig::smallConfig();
        config.inputDeviceUIDs = std::move(uids);
        config.inputDeviceUID = std::move(uid);
        return config;
    }

    test::TempDir folder;
    std::filesystem::path previousDirectory;
    EngineRig rig;
    InputChanges changes;
};

TEST_F(AudioEngineInputs, OpensEachWantedDeviceOnceWhenTheTransportIsFree) {
    const AudioDeviceID mic = addMicrophone("Mic");
    VirtualAudioDevice speaker = EngineRig::stereoDevice("Speaker");
    // A device that exists but has no input must be treated like one that is not connected.
    speaker.inputStreams = {};
    rig.addDevice(speaker);
    AudioEngine& engine = build();
    engine.start();
    holdTransport(true);

    // Four entries, one of them a repeat, give three status texts, and only one device can be
    // opened.
    const auto config = wanting(
        std::vector<std::string>{"virtual:Mic", "virtual:Gone", "virtual:Mic", "virtual:Speaker"});
    engine.loadInputs(config, std::nullopt);
    EXPECT_EQ(changes.count(), 1) << "the load itself reports at once";
    // The map holds progress as well as failures: a device being opened has an entry, which
    // disappears once its capture is installed.
    EXPECT_EQ(engine.inputErrors(),
              (Errors{{"virtual:Mic", "Opening input…"},
                      {"virtual:Gone", "Disconnected — reconnect to restore"},
                      {"virtual:Speaker", "Disconnected — reconnect to restore"}}));
    EXPECT_EQ(engine.inputCount(), 0)
        << "nothing installs while a session operation holds the transport";

    holdTransport(false);
    ASSERT_TRUE(changes.reach(2)) << "one task for the one device found";
    EXPECT_EQ(engine.inputCount(), 1);
    EXPECT_EQ(engine.inputDeviceID(), mic);
    EXPECT_EQ(engine.inputChannelCount(), 2);
    EXPECT_EQ(engine.inputErrors(),
              (Errors{{"virtual:Gone", "Disconnected — reconnect to restore"},
                      {"virtual:Speaker", "Disconnected — reconnect to restore"}}));
    EXPECT_TRUE(engine.isRunning()) << "the output runs again after the installation";
    EXPECT_EQ(rig.hardware.pull(mic, 64), 1) << "the capture's unit runs";
    // Two output buffers at 48000 plus the capture's 512-frame target.
    EXPECT_DOUBLE_EQ(engine.latencyMs(), 128.0 / 48000 * 2000 + 512.0 / 48000 * 1000);

    // Forces the start-up line into the file before it is read.
    StartupMetrics::flush();
    const std::string log = test::readFile(folder / "startup-metrics.log");
    EXPECT_TRUE(log.starts_with("input virtual:Mic: ")) << log;
    EXPECT_TRUE(log.ends_with("s\n")) << log;
}

TEST_F(AudioEngineInputs, ChoosesTheDevicesFromTheListElseTheSingleUIDElseTheLegacyDevice) {
    const AudioDeviceID mic = addMicrophone("Mic");
    addMicrophone("Other");
    struct Row {
        AudioEngineConfig config;
        std::optional<AudioDeviceID> legacyID;
        std::optional<AudioDeviceID> loaded;
    };
    // A list that is present decides, even when empty, then the single UID, then the legacy
    // device. In the fourth row the legacy ID names the rig's output device, yet Mic is loaded
    // because the UID comes first.
    const Row rows[] = {
        {wanting(std::vector<std::string>{}, "virtual:Other"), mic,
         std::nullopt}, // an empty list means none
        {wanting(std::vector<std::string>{"virtual:Mic"}, "virtual:Other"), std::nullopt, mic},
        {wanting(std::nullopt, "virtual:Mic"), rig.device, mic},
        {wanting(std::nullopt), mic, mic},
        {wanting(std::nullopt), 999, std::nullopt}, // a legacy id without a UID
        {wanting(std::nullopt), std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        AudioEngine& engine = build();
        engine.start();
        engine.loadInputs(row.config, row.legacyID);
        // A load that finds a device reports twice, once itself and once from the task; without a
        // device only the first report comes.
        ASSERT_TRUE(changes.reach(row.loaded ? 2 : 1));
        EXPECT_EQ(engine.inputDeviceID(), row.loaded);
        EXPECT_EQ(engine.inputCount(), row.loaded ? 1 : 0);
        EXPECT_EQ(engine.inputErrors(), Errors{});
        // The next row builds a new engine but uses the same counter, so counting starts again.
        changes.reset();
    }
}

TEST_F(AudioEngineInputs, ALaterLoadStopsAndDropsTheCapturesOfAnEarlierOne) {
    const AudioDeviceID mic = addMicrophone("Mic");
    const AudioDeviceID other = addMicrophone("Other");
    AudioEngine& engine = build();
    engine.start();
    // Holding the transport keeps the first load's captures from being installed before the second
    // load replaces them.
    holdTransport(true);
    engine.loadInputs(wanting(std::vector<std::string>{"virtual:Mic", "virtual:Other"}),
                      std::nullopt);
    engine.loadInputs(wanting(std::vector<std::string>{"virtual:Mic"}), std::nullopt);
    EXPECT_EQ(engine.inputErrors(), (Errors{{"virtual:Mic", "Opening input…"}}))
        << "the second load's list replaces the first's";
    holdTransport(false);

    // Two loads report at once and three tasks report at their end: two from the first load and
    // one from the second. A task whose capture is discarded reports too.
    ASSERT_TRUE(changes.reach(2 + 3));
    EXPECT_EQ(engine.inputCount(), 1);
    EXPECT_EQ(engine.inputDeviceID(), mic);
    EXPECT_EQ(engine.inputErrors(), Errors{});
    EXPECT_EQ(rig.hardware.pull(mic, 64), 1) << "one capture of the device, not two";
    EXPECT_EQ(rig.hardware.pull(other, 64), 0) << "the first load's capture is stopped and gone";
}

TEST_F(AudioEngineInputs, AShutdownOrRetargetDiscardsCapturesStillOpening) {
    const AudioDeviceID mic = addMicrophone("Mic");
    for (bool retarget : {false, true}) {
        AudioEngine& engine = build();
        engine.start();
        holdTransport(true);
        engine.loadInputs(wanting(std::vector<std::string>{"virtual:Mic"}), std::nullopt);
        if (retarget)
            engine.retargetDevices(std::nullopt, rig.device);
        else
            engine.shutdown();
        // Frees the task to go on; after a re-target it must then notice that its load is out of
        // date and drop the capture instead of installing it.
        holdTransport(false);
        // These are the load's own report and the task's. Neither the shutdown nor the re-target
        // adds one.
        ASSERT_TRUE(changes.reach(2));
        EXPECT_EQ(engine.inputCount(), 0) << retarget;
        EXPECT_EQ(rig.hardware.pull(mic, 64), 0) << retarget;
        changes.reset();
    }
}

// Nothing of a load touches the hardware after a shutdown: the hardware may go next.
TEST_F(AudioEngineInputs, AShutdownReturnsOnceItsLoadingTasksHaveEnded) {
    const AudioDeviceID mic = addMicrophone("Mic");
    AudioEngine& engine = build();
    engine.start();
    holdTransport(true); // the task would wait for it
    engine.loadInputs(wanting(std::vector<std::string>{"virtual:Mic"}), std::nullopt);
    // The transport is still held here, so the shutdown must itself get the waiting task to give
    // up; waiting for the session operation to finish would hang.
    engine.shutdown();
    // Read without waiting on purpose: the task's last report must already be in when shutdown
    // returns.
    EXPECT_EQ(changes.count(), 2); // the load's own call and the task's last
    EXPECT_EQ(rig.hardware.pull(mic, 64), 0);
}

// A task waiting out a session operation does not keep the engine alive.
TEST_F(AudioEngineInputs, ATaskWaitingForTheTransportHoldsTheEngineWeakly) {
    const AudioDeviceID mic = addMicrophone("Mic");
    AudioEngine& engine = build();
    engine.start();
    holdTransport(true);
    engine.loadInputs(wanting(std::vector<std::string>{"virtual:Mic"}), std::nullopt);
    // The capture runs once the task has opened it; then the task waits.
    const auto giveUp = std::chrono::steady_clock::now() + test::kHangLimit;
    // All waits in this test share one deadline, so a fault ends them and the checks after them
    // report it.
    while (rig.hardware.pull(mic, 64) == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    // Well inside its wait by now; a task not there yet finds the engine gone
    // all the same, so load does not change what follows.
    std::this_thread::sleep_for(100ms);
    const std::weak_ptr<AudioEngine> weak = rig.engine;
    // Drops the rig's own reference. If the waiting task held a strong one, the engine would live
    // as long as the session operation. The local `engine` reference dangles from here on and must
    // not be used again.
    rig.engine.reset();
    while (!weak.expired() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(weak.expired());
    // The task gives up and drops its capture before the hardware goes.
    while (rig.hardware.pull(mic, 64) != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rig.hardware.pull(mic, 64), 0);
}

TEST_F(AudioEngineInputs, TellsWhyADeviceDidNotOpen) {
    VirtualAudioDevice noRate = EngineRig::stereoDevice("No rate");
    // The device is present and has inputs but reports no sample rate, so it passes the lookup and
    // fails only while opening.
    noRate.nominalSampleRate.reset();
    rig.addDevice(noRate);
    addMicrophone("Fast", 96000);
    AudioEngine& engine = build();
    engine.start();
    engine.loadInputs(wanting(std::vector<std::string>{"virtual:No rate"}), std::nullopt);
    ASSERT_TRUE(changes.reach(2));
    // The reason replaces the text shown while the device was opening.
    EXPECT_EQ(engine.inputErrors(), (Errors{{"virtual:No rate", "Input format unavailable"}}));

    // 96000 into 4000 is beyond what the ring resamples.
    changes.reset();
    AudioEngineConfig slow = wanting(std::vector<std::string>{"virtual:Fast"});
    // This makes 24 device frames for every engine frame. The engine is built with this
    // configuration too, so the low rate is its own.
    slow.sampleRate = 4000;
    AudioEngine& slowEngine = build(slow);
    slowEngine.start();
    slowEngine.loadInputs(slow, std::nullopt);
    ASSERT_TRUE(changes.reach(2));
    EXPECT_EQ(slowEngine.inputErrors(), (Errors{{"virtual:Fast", "Cannot allocate input buffer"}}));
    EXPECT_EQ(slowEngine.inputCount(), 0);
}

// The whole road: a microphone at 44100 Hz on its own clock, recorded by an
// engine at 48000 Hz.
TEST_F(AudioEngineInputs, ADeviceAt44100RecordsItsToneAtTheEnginesRate) {
    constexpr double kFrequency = 1000;
    constexpr float kAmplitude = 0.5f;
    const AudioDeviceID mic =
        addMicrophone("Mic", 44100, VirtualInputSignal::tone(kFrequency, kAmplitude));
    AudioEngineConfig config = wanting(std::vector<std::string>{"virtual:Mic"});
    // Matches the 160 frames pulled per step below, so each pull is one whole engine buffer.
    config.bufferSize = 160;
    AudioEngine& engine = build(config);
    engine.start();
    engine.loadInputs(config, std::nullopt);
    ASSERT_TRUE(changes.reach(2));
    ASSERT_EQ(engine.inputCount(), 1);
    {
        // Set under the lock and only after the capture is installed, so the recording starts with
        // the input in place.
        std::lock_guard lock(*engine.transport());
        engine.transport()->isPlaying = engine.transport()->isRecording = true;
    }

    // 1/300 s per step: 147 device frames in, 160 engine frames out.
    {
        // Counts allocations of this thread only. Both pulls run their callbacks on it, while
        // other threads may allocate freely.
        test::AllocationCounter allocations(std::this_thread::get_id());
        for (int step = 0; step < 300; ++step) {
            // The microphone delivers first, so the engine's pull in the same step finds new
            // frames. 147 / 44100 and 160 / 48000 are the same time, so the two clocks do not
            // drift apart over the 300 steps.
            ASSERT_EQ(rig.hardware.pull(mic, 147), 1);
            ASSERT_EQ(rig.pull(160), 1);
        }
        EXPECT_EQ(allocations.count(), 0)
            << "neither the capture callback nor the render allocates";
    }

    // 0.2 s of the recording, well after priming: 200 cycles of the tone.
    const auto tape = engine.tapeSlots().tape(0);
    std::vector<float> left, right;
    // The steps record 48000 frames, one second. The window covers frames 32000 to 41599, clear of
    // both ends.
    for (int64_t frame = 200 * 160; frame < 200 * 160 + 9600; ++frame) {
        // The tape is interleaved stereo: the left sample of a frame sits at twice its index and
        // the right one just after.
        left.push_back(tape->sample(2 * frame));
        right.push_back(tape->sample(2 * frame + 1));
    }
    EXPECT_EQ(left, right) << "channel 2 on the right, at the same level";
    const test::ToneMeasure tone = test::measureTone(left);
    // The window's edges may cut a cycle, so one crossing more or less is allowed. Without
    // resampling the tone would sound 48000 / 44100 too high and give about 218 crossings.
    EXPECT_NEAR(tone.risingCrossings, 200, 1);
    // A sine's level is its amplitude over the square root of two, here about 0.354, so a lost or
    // doubled signal would show.
    EXPECT_NEAR(tone.rms, kAmplitude / std::numbers::sqrt2, 0.005);
}

// Starting and stopping the engine with its captures installed.

TEST_F(AudioEngineInputs, StopAndStartTakeTheCapturesAlongAndTheStartLineCountsThem) {
    const AudioDeviceID mic = addMicrophone("Mic");
    VirtualAudioDevice slow = EngineRig::stereoDevice("Slow");
    // The larger device buffer gives this capture a fill of 2048 frames where Mic's is 512, which
    // makes it the one that sets the latency.
    slow.bufferFrameSize = 1024;
    const AudioDeviceID other = rig.addDevice(slow);
    AudioEngine& engine = build();
    // The engine has not been started yet; captures are installed and run all the same.
    engine.loadInputs(wanting(std::vector<std::string>{"virtual:Mic", "virtual:Slow"}),
                      std::nullopt);
    // One report from the load and one from each of the two tasks.
    ASSERT_TRUE(changes.reach(3));
    ASSERT_EQ(engine.inputCount(), 2);

    engine.stop();
    EXPECT_EQ(rig.hardware.pull(mic, 64), 0);
    EXPECT_EQ(rig.hardware.pull(other, 64), 0);

    testing::internal::CaptureStdout();
    engine.start();
    // Two output buffers plus the slower capture's 2048-frame fill.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "AUHAL started (2 independent inputs, rate: 48000, buf: 128, RT: 48.0ms)\n");
    // 5.33 ms of output and 42.67 ms of capture make the 48.0 ms of the printed line. Only the
    // slowest capture counts; the fills are not added up.
    EXPECT_DOUBLE_EQ(engine.latencyMs(), 128.0 / 48000 * 2000 + 2048.0 / 48000 * 1000);
    EXPECT_EQ(rig.hardware.pull(mic, 64), 1);
    EXPECT_EQ(rig.hardware.pull(other, 64), 1);
    EXPECT_EQ(rig.pull(128), 1);
}

TEST_F(AudioEngineInputs, StartAfterShutdownStartsOnlyTheCaptures) {
    const AudioDeviceID mic = addMicrophone("Mic");
    AudioEngine& engine = build();
    engine.start();
    engine.loadInputs(wanting(std::vector<std::string>{"virtual:Mic"}), std::nullopt);
    ASSERT_TRUE(changes.reach(2));
    engine.shutdown();
    // The shutdown gives up the output device, which is why the later start has no output to run.
    EXPECT_EQ(engine.outputDeviceID(), std::nullopt);
    EXPECT_EQ(rig.hardware.pull(mic, 64), 0);
    EXPECT_EQ(engine.inputCount(), 1) << "the captures stay until a re-target";

    testing::internal::CaptureStdout();
    engine.start();
    // The start line belongs to the output, so nothing is printed although a capture starts.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rig.hardware.pull(mic, 64), 1);
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(rig.hardware.pull(rig.device, 128), 0);
}

TEST_F(AudioEngineInputs, RetargetDropsEveryCaptureAndItsStatusTexts) {
    const AudioDeviceID mic = addMicrophone("Mic");
    AudioEngine& engine = build();
    engine.start();
    // The missing device leaves a status text behind, so the re-target has both a capture and a
    // text to clear.
    engine.loadInputs(wanting(std::vector<std::string>{"virtual:Mic", "virtual:Gone"}),
                      std::nullopt);
    ASSERT_TRUE(changes.reach(2));
    ASSERT_EQ(engine.inputCount(), 1);

    engine.retargetDevices(std::nullopt, rig.device);
    EXPECT_EQ(engine.inputCount(), 0);
    EXPECT_EQ(engine.inputDeviceID(), std::nullopt);
    EXPECT_EQ(engine.inputChannelCount(), 0);
    EXPECT_EQ(engine.inputErrors(), Errors{});
    EXPECT_EQ(rig.hardware.pull(mic, 64), 0) << "the capture's unit is gone";
    // The render no longer gathers the released capture.
    engine.start();
    // Only the two output buffers remain, about 5.33 ms, because no capture adds its fill.
    EXPECT_EQ(engine.latencyMs(), 128.0 / 48000 * 2000);
    EXPECT_EQ(rig.pull(128), 1);
}

} // namespace
} // namespace kr
