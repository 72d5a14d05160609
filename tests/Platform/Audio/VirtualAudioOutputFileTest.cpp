/*
 * Checks what the virtual backend writes to a WAV file while a device plays, and how the text
 * settings for its input and output are parsed. The main test plays a known ramp by manual pulls,
 * ends the units, removes the device so that the file is closed, and only then reads it back. The
 * others cover files that cannot be opened, which refuse a device added directly but not the
 * standard one.
 */
#include "Platform/Audio/AudioOutputUnit.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Audio/VirtualAudioSettings.h"
#include "Platform/Files/WavFileReader.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <optional>

namespace kr {
namespace {

// Plays a counting ramp on the left and its negative on the right.
struct Ramp {
    // Counts frames across callbacks, so a lost or repeated slice shifts every later sample. Frame
    // n plays n / 1024, which a float holds exactly and which stays below 1 for the 1024 frames
    // played.
    float next = 0;

    static AudioStatus render(void* context, AudioRenderFlags&, const AudioTimeStamp&,
                              uint32_t frames, AudioBufferList buffers) {
        auto& self = *static_cast<Ramp*>(context);
        for (uint32_t i = 0; i < frames; ++i) {
            buffers[0].data[i] = self.next / 1024;
            buffers[1].data[i] = -self.next / 1024;
            self.next += 1;
        }
        return kAudioNoError;
    }
};

TEST(VirtualAudioOutputFile, TheFileHoldsWhatTheOutputPlayedAndOneUnitFeedsIt) {
    test::TempDir dir;
    const auto file = dir.path() / "out.wav";
    ManualMainQueue queue;
    VirtualAudioHardware hardware{queue, VirtualAudioHardware::Clock::manual};
    VirtualAudioDevice description;
    description.name = "Out";
    description.outputStreams = {2};
    description.outputFile = file;
    const auto device = hardware.addDevice(description);
    ASSERT_TRUE(device);

    Ramp ramp, second;
    std::optional<AudioOutputUnit> units[2];
    // Both units play to the same device, and the first one started is the one the file is
    // expected to follow.
    for (auto [unit, source] : {std::pair{0, &ramp}, std::pair{1, &second}}) {
        units[unit].emplace(hardware);
        ASSERT_EQ(units[unit]->setDevice(*device), kAudioNoError);
        ASSERT_EQ(units[unit]->setStreamFormat({48000, 2}), kAudioNoError);
        ASSERT_EQ(units[unit]->setRenderCallback(&Ramp::render, source), kAudioNoError);
        ASSERT_EQ(units[unit]->initialize(), kAudioNoError);
        ASSERT_EQ(units[unit]->start(), kAudioNoError);
    }
    second.next = 500; // would show up in the file if the second unit wrote too
    for (int cycle = 0; cycle < 4; ++cycle)
        hardware.pull(*device, 256);
    // The units go before their device, and before the ramps they read from.
    units[0].reset();
    units[1].reset();
    ASSERT_EQ(hardware.removeDevice(*device), kAudioNoError); // closes the file

    auto wav = readWavFile(file);
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(wav->sampleRate, 48000);
    ASSERT_EQ(wav->channels.size(), 2u);
    // Four cycles of 256 frames. Had the second unit appended its slices as well, the file would
    // be longer.
    ASSERT_EQ(wav->frames(), 1024u);
    for (size_t i = 0; i < wav->frames(); ++i) {
        // Frame 256 must hold 0.25, so the ramp has to run on across the border between two
        // cycles.
        ASSERT_FLOAT_EQ(wav->channels[0][i], float(i) / 1024) << i;
        ASSERT_FLOAT_EQ(wav->channels[1][i], -float(i) / 1024) << i;
    }
}

TEST(VirtualAudioOutputFile, AFileThatCannotBeCreatedRefusesTheDevice) {
    ManualMainQueue queue;
    VirtualAudioHardware hardware{queue, VirtualAudioHardware::Clock::manual};
    VirtualAudioDevice description;
    description.outputStreams = {2};
    description.outputFile = "/nonexistent-folder/out.wav";
    EXPECT_FALSE(hardware.addDevice(description));
}

// A device added directly is refused for a bad file; the standard one must come up all the same,
// so that one wrong setting does not leave the program without audio.
TEST(VirtualAudioOutputFile, TheStandardDeviceLeavesOutABadFileAndKeepsTheOther) {
    test::TempDir dir;
    ManualMainQueue queue;
    const auto unreadable = VirtualAudioHardware::standard(
        queue, VirtualInputSignal::wav(dir.path() / "missing.wav"), dir.path() / "out.wav");
    // The input device is there although its file is missing.
    EXPECT_TRUE(unreadable->defaultDevice(AudioScope::input));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out.wav")) << "the output is still written";

    const auto unwritable = VirtualAudioHardware::standard(
        queue, VirtualInputSignal::tone(440, 0.5f), "/nonexistent-folder/out.wav");
    EXPECT_TRUE(unwritable->defaultDevice(AudioScope::output));
}

// Runs a table of texts through the input parser, then checks that the output parser insists on
// its prefix and on a path after it.
TEST(VirtualAudioSettings, ParsesTheInputAndOutputSettings) {
    using Kind = VirtualInputSignal::Kind;
    // The refused tones include texts that begin with or form a number: 440Hz has letters left
    // over, and nan and 1e9 can be read as numbers but are no usable frequency.
    struct Case {
        const char* text;
        std::optional<Kind> kind; // nullopt: refused
        double frequency = 0;
    };
    // clang-format off
    const Case cases[] = {
        {"silence", Kind::silence},
        {"tone:440", Kind::tone, 440},
        {"tone:27.5", Kind::tone, 27.5},
        {"wav:/tmp/in.wav", Kind::wavFile},
        {"tone:", std::nullopt},
        {"tone:0", std::nullopt},
        {"tone:-3", std::nullopt},
        {"tone:440Hz", std::nullopt},
        {"tone:nan", std::nullopt},
        {"tone:1e9", std::nullopt},
        {"wav:", std::nullopt},
        {"sine", std::nullopt},
        {"", std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto parsed = parseVirtualInput(c.text);
        // Stops the test on a mismatch, so the values below are read only when both sides have
        // one.
        ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->kind, *c.kind) << c.text;
        if (c.kind == Kind::tone) {
            EXPECT_EQ(parsed->frequency, c.frequency);
        }
        if (c.kind == Kind::wavFile) {
            EXPECT_EQ(parsed->file, "/tmp/in.wav");
        }
    }
    EXPECT_EQ(parseVirtualOutput("wav:/tmp/out.wav"), std::filesystem::path("/tmp/out.wav"));
    EXPECT_FALSE(parseVirtualOutput("wav:"));
    EXPECT_FALSE(parseVirtualOutput("/tmp/out.wav"));
}

} // namespace
} // namespace kr
