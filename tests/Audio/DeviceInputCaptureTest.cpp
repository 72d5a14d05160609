/*
 * Checks the path of live input from a virtual audio device to the engine's stereo output. The
 * device's unit writes captured frames into a ring, and mix reads them at the output rate and
 * applies the gains of an InputMatrix, whose targets and meters are shared between threads through
 * atomic floats. The virtual hardware must be installed before a capture is made and has to
 * outlive it. Most tests move the device by hand with pull, which makes the counts exact; one runs
 * on a real-time clock with three threads.
 */
#include "Audio/DeviceInputCapture.h"

#include "Audio/AudioDeviceDiscovery.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "Platform/Queues/NotificationCenter.h"
#include "support/AllocationCounter.h"
#include "support/AudioFileFixtures.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "support/ToneMeasure.h"

#include <atomic>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;

// Meters live in the same block of atomic floats as the gain targets, starting at kMeters, so they
// can be read from another thread without a lock.
float meter(InputMatrix& matrix, int32_t channel) {
    return kr_atomic_float_load(matrix.targets(), InputMatrix::kMeters + channel);
}

TEST(InputMatrix, StartsWithChannelOneLeftAndTwoRightAndStoresAllTargetsAtOnce) {
    InputMatrix matrix;
    auto left = [&](int32_t c) {
        return kr_atomic_float_load(matrix.targets(), InputMatrix::kLeftTargets + c);
    };
    auto right = [&](int32_t c) {
        return kr_atomic_float_load(matrix.targets(), InputMatrix::kRightTargets + c);
    };
    // The starting gains send channel 0 to the left and channel 1 to the right at unity, and
    // nothing else. The applied gains curL and curR must start at the same values as the targets.
    for (int32_t c = 0; c < InputMatrix::kChannels; ++c) {
        EXPECT_EQ(left(c), c == 0 ? 1.0f : 0.0f) << c;
        EXPECT_EQ(right(c), c == 1 ? 1.0f : 0.0f) << c;
        EXPECT_EQ(matrix.curL[c], c == 0 ? 1.0f : 0.0f) << c;
        EXPECT_EQ(matrix.curR[c], c == 1 ? 1.0f : 0.0f) << c;
        EXPECT_EQ(meter(matrix, c), 0.0f) << c;
    }

    // Gains above 1 are stored as given, not clamped. The arrays hold three entries, so the other
    // 61 channels are set to 0 instead of keeping their earlier gains.
    matrix.setTargets(std::vector<float>{0.5f, 2.0f, 0.25f}, std::vector<float>{0.0f, 0.0f, 1.5f});
    EXPECT_EQ(left(1), 2.0f);
    EXPECT_EQ(right(2), 1.5f);
    EXPECT_EQ(left(3), 0.0f) << "a channel beyond the array gets 0";
    EXPECT_EQ(right(63), 0.0f);
    EXPECT_EQ(matrix.curL[0], 1.0f) << "only the mix moves the applied gains";

    // 80 entries are 16 more than there are channels. Channel 63 must take its value, and the
    // surplus must not be written on into other slots such as the meters.
    const std::vector<float> wide(80, 0.75f);
    matrix.setTargets(wide, wide);
    EXPECT_EQ(left(63), 0.75f);
    EXPECT_EQ(right(63), 0.75f);
    EXPECT_EQ(meter(matrix, 0), 0.0f) << "entries beyond 64 are ignored";
    // Indices just past the end and just before the start read as 0 instead of touching memory
    // outside the block.
    EXPECT_EQ(kr_atomic_float_load(matrix.targets(), InputMatrix::kCount), 0.0f);
    EXPECT_EQ(kr_atomic_float_load(matrix.targets(), -1), 0.0f);
}

// Puts virtual hardware in place for the length of one test and gives helpers to attach devices
// and open captures on them.
class DeviceInputCaptureTest : public testing::Test {
protected:
    // The installed pointer refers to a member of this fixture, so TearDown has to take it out
    // before the member is destroyed.
    void SetUp() override { AudioHardware::install(&hardware); }
    void TearDown() override { AudioHardware::install(nullptr); }

    // Describes a device with a single input stream and is not attached yet, so a test can change
    // fields before handing it to add. The uid also serves as the name.
    static VirtualAudioDevice
    inputDevice(const std::string& uid, uint32_t channels, double rate,
                VirtualInputSignal signal = VirtualInputSignal::silence()) {
        VirtualAudioDevice description;
        description.name = uid;
        description.uid = uid;
        description.inputStreams = {channels};
        description.nominalSampleRate = rate;
        description.input = std::move(signal);
        return description;
    }

    // Attaches the device and then looks it up in the enumeration, so tests work with the same
    // AudioDeviceInfo that discovery gives. If it isn't listed, the failure is recorded and an
    // empty info comes back.
    AudioDeviceInfo add(VirtualAudioDevice description) {
        const AudioDeviceID id = hardware.addDevice(std::move(description)).value();
        for (const AudioDeviceInfo& info : enumerateAudioDevices())
            if (info.id == id) return info;
        ADD_FAILURE() << "device not listed";
        return {};
    }

    // Returns null after recording the error's text. Callers must therefore assert on the pointer
    // before using it.
    std::unique_ptr<DeviceInputCapture>
    make(const AudioDeviceInfo& device, double outputRate = 48000, int64_t deviceFrames = 256) {
        auto capture = DeviceInputCapture::make(device, outputRate, deviceFrames);
        if (!capture) {
            ADD_FAILURE() << capture.error().description;
            return nullptr;
        }
        return std::move(*capture);
    }

    // A device that plays 1.0 on every channel, at 48000 Hz.
    AudioDeviceInfo addDCDevice(uint32_t channels) {
        const std::vector<float> ones(64, 1.0f);
        EXPECT_TRUE(test::writeAudioFile(folder / "dc.wav", test::kFloatWAV, 48000, 1, ones));
        return add(inputDevice("DC", channels, 48000, VirtualInputSignal::wav(folder / "dc.wav")));
    }

    // Must stay above hardware, which is constructed with it. Members are destroyed in reverse
    // order, so the queue also outlasts the hardware.
    ManualMainQueue queue;
    VirtualAudioHardware hardware{queue, VirtualAudioHardware::Clock::manual};
    test::TempDir folder;
    std::vector<float> outL = std::vector<float>(DeviceInputCapture::kCapacity + 1, 0.0f);
    std::vector<float> outR = std::vector<float>(DeviceInputCapture::kCapacity + 1, 0.0f);
};

TEST_F(DeviceInputCaptureTest, TakesTheDevicesFormatAndSizesItsRingFromBothBuffers) {
    struct Row {
        double deviceRate;
        uint32_t deviceBuffer;
        int64_t engineFrames;
        double latencyMs; // target / device rate
    };
    // The target is twice the larger buffer, counted in device frames, and at least 64. In the
    // second row 4096 engine frames at 48000 Hz are 4096 * 44100 / 48000 = 3763.2 device frames,
    // cut to 3763 and doubled to 7526, about 170.7 ms. In the third, 2 * 16 = 32 is raised to 64.
    const Row rows[] = {
        {48000, 256, 128, 512 / 48000.0 * 1000},       // two device buffers
        {44100, 256, 4096, 2 * 3763 / 44100.0 * 1000}, // two engine buffers at the device rate
        {48000, 16, 16, 64 / 48000.0 * 1000},          // never below 64 frames
    };
    for (const Row& row : rows) {
        // 70 channels go past the limit of 64, so each row also checks that the capture cuts the
        // count, the names and the unit's format alike.
        VirtualAudioDevice description = inputDevice("In", 70, row.deviceRate);
        description.bufferFrameSize = row.deviceBuffer;
        description.inputChannelNames = {"Mic", ""};
        const AudioDeviceInfo device = add(description);
        auto capture = make(device, 48000, row.engineFrames);
        ASSERT_TRUE(capture);
        EXPECT_EQ(capture->device(), device);
        EXPECT_EQ(capture->channelCount(), 64) << "at most 64 channels";
        ASSERT_EQ(capture->channelNames().size(), 64u);
        EXPECT_EQ(capture->channelNames()[0], "Mic");
        // An empty name is replaced by IN and the channel's number, counted from 1, so index 1
        // becomes IN 2.
        EXPECT_EQ(capture->channelNames()[1], "IN 2");
        EXPECT_EQ(capture->sampleRate(), row.deviceRate);
        EXPECT_DOUBLE_EQ(capture->bufferedLatencyMs(), row.latencyMs);
        EXPECT_FALSE(capture->unit().isRunning()) << "initialised, not started";
        EXPECT_EQ(capture->unit().streamFormat(), (AudioStreamFormat{row.deviceRate, 64}));
        EXPECT_EQ(capture->unit().maximumFramesPerSlice(), 8192u);
        EXPECT_EQ(capture->ringStatus(), 0);
        // Each row attaches a device with the same uid, so the old one has to go before the next
        // is added.
        hardware.removeDevice(device.id);
    }
}

TEST_F(DeviceInputCaptureTest, ReportsWhyADeviceCannotBeCaptured) {
    // A missing rate and a rate of 0 are different failures. Without a value the query itself
    // fails and its code is passed on; a rate of 0 is read without error but is unusable, so the
    // code is 0.
    VirtualAudioDevice noRate = inputDevice("No rate", 2, 48000);
    noRate.nominalSampleRate.reset();
    VirtualAudioDevice outputOnly = inputDevice("Output only", 0, 48000);
    outputOnly.outputStreams = {2};
    const AudioDeviceInfo fine = add(inputDevice("Fine", 2, 48000));
    const AudioDeviceInfo gone = add(inputDevice("Gone", 2, 48000));
    // The info was taken while the device was attached, as happens when it is unplugged between
    // being listed and being chosen.
    hardware.removeDevice(gone.id);
    struct Row {
        AudioDeviceInfo device;
        double outputRate;
        InputError error;
    };
    // The first four rows fail while the input format is read, the last three while the buffer is
    // set up. There the device is fine and the output rate is at fault: 48000 / 2000 is a ratio of
    // 24, and zero or a negative rate gives no usable ratio.
    const Row rows[] = {
        {add(noRate), 48000, {kAudioUnknownProperty, "Input format unavailable"}},
        {add(inputDevice("Zero rate", 2, 0)), 48000, {0, "Input format unavailable"}},
        {add(outputOnly), 48000, {0, "Input format unavailable"}},
        {gone, 48000, {kAudioUnknownDevice, "Input format unavailable"}},
        {fine, 2000, {-1, "Cannot allocate input buffer"}}, // rate ratio 24
        {fine, 0, {-1, "Cannot allocate input buffer"}},
        {fine, -48000, {-1, "Cannot allocate input buffer"}},
    };
    for (const Row& row : rows) {
        auto capture = DeviceInputCapture::make(row.device, row.outputRate, 256);
        ASSERT_FALSE(capture) << row.device.uid;
        EXPECT_EQ(capture.error().code, row.error.code) << row.device.uid;
        EXPECT_EQ(capture.error().description, row.error.description) << row.device.uid;
    }
    EXPECT_EQ(InputError::kDomain, "Korvalin.Input");
}

TEST_F(DeviceInputCaptureTest, ADeviceAt44100DeliversItsToneAtTheEnginesRateAfterPriming) {
    constexpr double kFrequency = 1000;
    constexpr float kAmplitude = 0.5f;
    const AudioDeviceInfo device =
        add(inputDevice("Mic", 2, 44100, VirtualInputSignal::tone(kFrequency, kAmplitude)));
    auto capture = make(device, 48000, 256);
    ASSERT_TRUE(capture);
    ASSERT_EQ(capture->unit().start(), kAudioNoError);

    // 1/300 s per step: 147 device frames in, 160 engine frames out.
    std::vector<float> left, right;
    // Room for all 60 recorded steps of 160 frames is reserved here, so the inserts inside the
    // loop don't allocate and disturb the count below.
    left.reserve(9600);
    right.reserve(9600);
    int silentBuffers = 0;
    test::AllocationCounter allocations;
    for (int step = 0; step < 300; ++step) {
        hardware.pull(device.id, 147);
        // The buffers are cleared before each mix, so what is recorded comes from this step and
        // not from the one before.
        std::fill_n(outL.begin(), 160, 0.0f);
        std::fill_n(outR.begin(), 160, 0.0f);
        if (!capture->mix(160, outL.data(), outR.data())) ++silentBuffers;
        // Records steps 200 to 259, well after priming, so the measured tone holds none of the
        // silence at the start.
        if (step >= 200 && step < 260) {
            left.insert(left.end(), outL.begin(), outL.begin() + 160);
            right.insert(right.end(), outR.begin(), outR.begin() + 160);
        }
    }
    EXPECT_EQ(allocations.count(), 0) << "neither the capture callback nor the mix allocates";
    // After three pulls the ring holds 441 frames, still under 512. The fourth brings it to 588,
    // so that step is the first to give sound.
    EXPECT_EQ(silentBuffers, 3) << "silence until the ring holds its 512-frame target";
    EXPECT_EQ(capture->ringStatus(), 0);
    EXPECT_EQ(capture->underruns(), 0u);
    EXPECT_EQ(capture->droppedFrames(), 0u);

    // 9600 frames are 0.2 s at 48000 Hz: 200 cycles of the tone.
    EXPECT_EQ(left, right) << "channel 1 left, channel 2 right, both at unity";
    const test::ToneMeasure tone = test::measureTone(left);
    // One crossing more or less is allowed, since the recording may start at any point of a cycle.
    EXPECT_NEAR(tone.risingCrossings, 200, 1);
    EXPECT_NEAR(tone.rms, kAmplitude / std::numbers::sqrt2, 0.005);
}

// The device's I/O thread writes the ring, a render thread reads it and the
// matrix, and the main thread changes gains and reads meters, all at once.
TEST(DeviceInputCaptureThreads, CaptureRenderAndMainThreadMeetOnlyInTheRingAndTheMatrix) {
    // Builds its own hardware instead of using the fixture, because this test needs a clock that
    // runs in real time, with the device calling in by itself.
    ManualMainQueue queue;
    VirtualAudioHardware hardware(queue, VirtualAudioHardware::Clock::realTime);
    AudioHardware::install(&hardware);
    VirtualAudioDevice description;
    description.name = description.uid = "Mic";
    description.inputStreams = {2};
    description.nominalSampleRate = 44100;
    description.bufferFrameSize = 64;
    description.input = VirtualInputSignal::tone(440, 0.5f);
    const AudioDeviceID id = hardware.addDevice(description).value();
    AudioDeviceInfo device;
    device.id = id;
    device.uid = "Mic";
    auto capture = DeviceInputCapture::make(device, 48000, 64);
    ASSERT_TRUE(capture);
    ASSERT_EQ((*capture)->unit().start(), kAudioNoError);

    // Each flag is set by one thread and read by the other: heard by the render thread, done by
    // the main thread.
    std::atomic<bool> heard{false};
    std::atomic<bool> done{false};
    std::thread render([&] {
        std::vector<float> left(64), right(64);
        while (!done.load()) {
            if ((*capture)->mix(64, left.data(), right.data())) heard = true;
            std::this_thread::sleep_for(1ms); // a render's pace; it decides nothing
        }
    });
    float loudest = 0;
    // Until the render has heard the device, within a bound that only a fault reaches.
    const auto giveUp = std::chrono::steady_clock::now() + test::kHangLimit;
    // Makes at least 50 passes, so gains change for about 100 ms while audio runs, and goes on
    // longer on a slow machine until the render has heard something or time is up.
    for (int i = 0; i < 50 || (!heard.load() && std::chrono::steady_clock::now() < giveUp); ++i) {
        // Switching between 0.5 and 1 makes each pass store new targets, so writes keep meeting
        // the render thread's reads.
        const float gain = (i % 2) ? 1.0f : 0.5f;
        (*capture)->matrix().setTargets(std::vector<float>{gain, 0}, std::vector<float>{0, gain});
        // Keeps the highest reading, as a single one may fall before the first sound reaches the
        // meter.
        loudest = std::max(
            loudest, kr_atomic_float_load((*capture)->matrix().targets(), InputMatrix::kMeters));
        EXPECT_EQ((*capture)->ringStatus(), 0);
        std::this_thread::sleep_for(2ms);
    }
    // The order matters. The render thread uses the capture, so it is joined before the unit stops
    // and the capture is destroyed, and the hardware is removed last because the capture's unit
    // runs on it.
    done = true;
    render.join();
    (*capture)->unit().stop();
    EXPECT_TRUE(heard.load());
    EXPECT_GT(loudest, 0.0f);
    capture->reset();
    AudioHardware::install(nullptr);
}

} // namespace
} // namespace kr
