/*
 * Plays a generated ramp file through the player on virtual hardware and checks position, looping,
 * finish callbacks and the recorded output sample by sample. The fixture installs a manual main
 * queue and manually clocked hardware, so audio advances through pull() and a finish is counted
 * once the queue is run. Tests that inspect the sound make a file-backed device the default before
 * opening a player, then destroy the player and remove the device before reading the file back.
 */
#include "Audio/AudioFilePlayer.h"

#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Files/WavFileReader.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/AllocationCounter.h"
#include "support/AudioFileFixtures.h"
#include "support/Eventually.h"
#include "support/PrintedBy.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kr {
namespace {

constexpr int64_t kFrames = 96000; // 2 s at 48 kHz
// Well above the 2 s of the generated file, so the tests see its full duration.
constexpr double kMaxSeconds = 10;

// One output stream of two channels. The uid is derived from the name, so devices within a test
// need different names to stay distinct.
VirtualAudioDevice stereoOut(const std::string& name, std::filesystem::path file = {}) {
    VirtualAudioDevice device;
    device.name = name;
    device.uid = "virtual:" + name;
    device.outputStreams = {2};
    device.outputFile = std::move(file);
    return device;
}

// A generated 2 s stereo float "preview.wav" played on virtual hardware whose
// clock the test pulls.
class AudioFilePlayerTest : public testing::Test {
protected:
    AudioFilePlayerTest() {
        MainQueue::install(&queue);
        AudioHardware::install(&hardware);
        device = hardware.addDevice(stereoOut("Out")).value();
        // A constructor cannot use ASSERT, which returns a value-less result; a failed write is
        // recorded here and the test body still runs.
        EXPECT_TRUE(test::writeAudioFile(preview, test::kFloatWAV, 48000, 2, test::ramp(kFrames)));
    }
    // Uninstalls both globals before the members die. The hardware is declared after the queue it
    // refers to, so it is destroyed first.
    ~AudioFilePlayerTest() override {
        AudioHardware::install(nullptr);
        MainQueue::install(nullptr);
    }

    // Opened and decoded whole.
    std::unique_ptr<AudioFilePlayer> open() {
        auto opening = AudioFilePlayer::open(preview, kMaxSeconds);
        if (!opening) return nullptr;
        opening->decode({});
        // The callback captures the fixture, which outlives the player because each test holds
        // that player in a local variable.
        opening->player->setOnFinished([this] { ++finishes; });
        return std::move(opening->player);
    }
    // Rounds up to whole 256-frame cycles. The counts passed here are multiples of 256 (96000 is
    // 375 cycles), so the expected positions and file lengths are exact. It drives whichever
    // device the test last stored in the member.
    void pull(int64_t frames) {
        for (; frames > 0; frames -= 256)
            hardware.pull(device, 256);
    }

    test::TempDir folder;
    std::filesystem::path preview = folder / "preview.wav";
    ManualMainQueue queue;
    VirtualAudioHardware hardware{queue, VirtualAudioHardware::Clock::manual};
    AudioDeviceID device = kNoAudioDevice;
    int finishes = 0;
};

TEST_F(AudioFilePlayerTest, PlaysTheFileOnceAndFinishesOnTheMainQueue) {
    const auto recorded = folder / "out.wav";
    device = hardware.addDevice(stereoOut("Recorded", recorded)).value();
    ASSERT_EQ(hardware.setDefaultDevice(AudioScope::output, device), kAudioNoError);
    auto player = open();
    ASSERT_TRUE(player);
    EXPECT_DOUBLE_EQ(player->duration(), 2.0);
    EXPECT_FALSE(player->isPlaying());

    // Paused from the start: the first cycles play nothing and keep the place.
    player->setCurrentTime(0.5);
    ASSERT_TRUE(player->play());
    player->pause();
    pull(512);
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.5);
    player->setCurrentTime(0);
    ASSERT_TRUE(player->play());
    pull(1024);
    EXPECT_DOUBLE_EQ(player->currentTime(), 1024.0 / 48000);
    // Only 94,976 frames remain after the first 1024, so this pull plays the end and then 1024
    // frames of silence.
    pull(kFrames);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(test::eventuallyOnMain(queue, [&] { return finishes == 1; }));
    // Gives a second, unwanted finish the chance to arrive before the count is checked again.
    pull(1024);
    queue.runDue();
    EXPECT_EQ(finishes, 1);
    player.reset();
    ASSERT_EQ(hardware.removeDevice(device), kAudioNoError); // closes the file

    const auto wav = readWavFile(recorded);
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_EQ(wav->frames(), size_t(512 + 1024 + kFrames + 1024));
    const std::vector<float> ramp = test::ramp(kFrames);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(wav->channels[0][i], 0.0f) << i;
    // The step of 97 shares no factor with 256, so the checks land on varying offsets within a
    // cycle without comparing all 96,000 frames.
    for (size_t i = 0; i < size_t(kFrames); i += 97) {
        ASSERT_EQ(wav->channels[0][512 + i], ramp[2 * i]) << i;
        ASSERT_EQ(wav->channels[1][512 + i], ramp[2 * i + 1]) << i;
    }
    // The tail is 2048 silent frames: 1024 left over from the long pull and 1024 from the one
    // after the finish.
    for (size_t i = 512 + size_t(kFrames); i < wav->frames(); ++i)
        ASSERT_EQ(wav->channels[0][i], 0.0f) << i;
}

TEST_F(AudioFilePlayerTest, EndlessLoopsWrapWithoutFinishingAndTheRenderAllocatesNothing) {
    auto player = open();
    ASSERT_TRUE(player);
    player->setNumberOfLoops(-1);
    player->setCurrentTime(1.99); // frame 95,520
    ASSERT_TRUE(player->play());
    pull(256); // starts the unit's stream before counting
    test::AllocationCounter allocations;
    pull(1024);
    EXPECT_EQ(allocations.count(), 0);
    // Of the 1280 frames pulled, 480 reach the end of the file and the other 800 come from its
    // start, so the position is 800 / 48000.
    EXPECT_DOUBLE_EQ(player->currentTime(), (95520.0 + 1280 - kFrames) / 48000);
    EXPECT_TRUE(player->isPlaying());
    queue.runDue();
    EXPECT_EQ(finishes, 0);

    // Switched to once: the pass under way ends it.
    player->setNumberOfLoops(0);
    pull(kFrames);
    EXPECT_TRUE(test::eventuallyOnMain(queue, [&] { return finishes == 1; }));
}

// Opened at the middle: it plays the frames the decode has brought so far,
// from there on, before the decode ends; the beginning comes after the end.
TEST_F(AudioFilePlayerTest, PlaysFromWhereItStartsWhileTheRestStillDecodes) {
    const auto recorded = folder / "out.wav";
    device = hardware.addDevice(stereoOut("Recorded", recorded)).value();
    ASSERT_EQ(hardware.setDefaultDevice(AudioScope::output, device), kAudioNoError);
    // The last argument is a fraction of the file: 0.5 of 2 s starts at 1.0 s, frame 48,000.
    auto opening = AudioFilePlayer::open(preview, kMaxSeconds, 0.5);
    ASSERT_TRUE(opening);
    AudioFilePlayer& player = *opening->player;
    EXPECT_DOUBLE_EQ(player.duration(), 2.0);
    EXPECT_DOUBLE_EQ(player.currentTime(), 1.0);
    ASSERT_TRUE(player.play());
    // Nothing decoded yet: silence, and the place is kept.
    pull(512);
    EXPECT_DOUBLE_EQ(player.currentTime(), 1.0);

    // Asked before each block: at the second, the first block is playable.
    int blocks = 0;
    double afterFirstBlock = 0;
    opening->decode([&] {
        if (++blocks == 2) {
            pull(1024);
            afterFirstBlock = player.currentTime();
        }
        // Returning false lets the decode carry on to the next block.
        return false;
    });
    EXPECT_DOUBLE_EQ(afterFirstBlock, 1.0 + 1024.0 / 48000);
    // The decode has returned by now, so the beginning is available too.
    player.setCurrentTime(0);
    pull(1024);
    player.stop();
    // The opening still owns the player, so this destroys it before its device is removed.
    opening.reset();
    ASSERT_EQ(hardware.removeDevice(device), kAudioNoError);

    const auto wav = readWavFile(recorded);
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_EQ(wav->frames(), size_t(512 + 1024 + 1024));
    const std::vector<float> ramp = test::ramp(kFrames);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(wav->channels[0][i], 0.0f) << i;
    for (size_t i = 0; i < 1024; ++i) {
        // The left channel is checked against the middle of the file and the right, 1024 frames
        // later, against its beginning.
        ASSERT_EQ(wav->channels[0][512 + i], ramp[2 * (48000 + i)]) << i;
        ASSERT_EQ(wav->channels[1][512 + 1024 + i], ramp[2 * i + 1]) << i;
    }
}

// The engine holds an exclusive device: the preview runs on an internal clock
// and still ends.
TEST_F(AudioFilePlayerTest, ABusyDeviceStillPlaysThePreviewThrough) {
    VirtualAudioDevice description = stereoOut("Exclusive");
    description.exclusive = true;
    device = hardware.addDevice(description).value();
    ASSERT_EQ(hardware.setDefaultDevice(AudioScope::output, device), kAudioNoError);
    AudioOutputUnit engine(hardware);
    engine.setDevice(device);
    engine.setStreamFormat({48000, 2});
    ASSERT_EQ(engine.initialize(), kAudioNoError);
    // Started before the player is opened, so the device is already taken when the preview begins.
    ASSERT_EQ(engine.start(), kAudioNoError);

    auto player = open();
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(test::eventuallyOnMain(queue, [&] {
        pull(4096);
        return finishes == 1;
    }));
}

TEST_F(AudioFilePlayerTest, FilesThatAreNotAudioGiveNoPlayerAndPrintNothing) {
    const auto truncated = folder / "truncated.wav";
    {
        std::ifstream in(preview, std::ios::binary);
        // Thirty bytes is less than the 44 a minimal WAV header takes, so the file starts like a
        // real one but holds no samples.
        std::string bytes(30, '\0');
        in.read(bytes.data(), 30);
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the player opens it.
        std::ofstream(truncated, std::ios::binary) << bytes;
    }
    const auto text = folder / "text.wav";
    std::ofstream(text) << "not audio at all\n";
    for (const auto& path : {truncated, text, folder / "missing.wav"}) {
        std::optional<AudioFilePlayer::Opening> opening;
        EXPECT_EQ(test::printedBy([&] { opening = AudioFilePlayer::open(path, kMaxSeconds); }), "")
            << path;
        EXPECT_FALSE(opening) << path;
    }
}

} // namespace
} // namespace kr
