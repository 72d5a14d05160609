/*
 * Exports small tapes to WAV files in a temporary folder and checks the file's bytes, the printed
 * message and the result. The tapes come from tapeWith or are built in place, and every export
 * runs through exportCapturingOutput, which also checks the returned flag. The format test reads
 * each file twice, with the test's own parser and with AudioImportDecoder, so an error shared by
 * writer and decoder would still show in the raw samples.
 */
#include "Export/WAVExporter.h"

#include "Audio/AudioImportDecoder.h"
#include "Audio/TapeBuffer.h"
#include "support/TempDir.h"
#include "support/WAVFile.h"

#include <gtest/gtest.h>
#include <optional>

namespace kr {
namespace {

using test::parseWAV;
using test::TempDir;
using test::WAVFile;

// A tape whose frames hold the given left values; the right side is the left halved.
std::unique_ptr<TapeBuffer> tapeWith(std::initializer_list<float> left, double rate = 48000) {
    // The extra half frame keeps rate * seconds near n + 0.5, so rounding in the division cannot
    // cost the last frame when the product is cut to a whole number.
    auto tape = std::make_unique<TapeBuffer>(rate, (double(left.size()) + 0.5) / rate);
    int64_t f = 0;
    for (float value : left) {
        // Samples are interleaved: frame f has its left value at 2f and its right value at 2f + 1.
        tape->setSample(2 * f, value);
        tape->setSample(2 * f + 1, value / 2);
        ++f;
    }
    return tape;
}

std::string exportCapturingOutput(const TapeBuffer& tape, int64_t from, int64_t length,
                                  float playVol, bool use16Bit, const std::filesystem::path& to,
                                  bool expectWritten = true) {
    testing::internal::CaptureStdout();
    const bool written = WAVExporter::exportTape(tape, from, length, playVol, use16Bit, to);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(written, expectWritten) << printed;
    return printed;
}

constexpr float kKnee = 0.9166667f; // the soft clip of 1.0: 1 - (1/2)^2 / 3

// Both sample formats, checked in the file's bytes and decoded back.
TEST(WAVExporter, WritesSoftClippedStereoAtTheTapesRate) {
    struct Case {
        bool use16Bit;
        int64_t from;
        float playVol;
        uint16_t formatTag;
        uint16_t bitsPerSample;
        // Frame count of the "fact" chunk, which the float file carries and the 16-bit file lacks.
        std::optional<uint32_t> factFrames;
        float fullScale;
        const char* printed;
        float left[4];
        float right[4];
    };
    // The float case takes frames 1 to 4, so the 9.0 in frame 0 must not appear: 0.5 passes
    // unchanged, 1.0 becomes kKnee, 2.0 and -5.0 end at 1 and -1. In 16 bits kKnee * 32768 =
    // 30037.3 is stored as 30037, and 1.0 would be 32768, one too many, so it is held at 32767.
    const Case cases[] = {
        {false,
         1,
         1.0f,
         3,
         32,
         4u,
         1.0f,
         "Exported 4 samples (32-bit float) to take.wav\n",
         {0.5f, kKnee, 1.0f, -1.0f},
         {0.25f, 0.5f, kKnee, -1.0f}},
        // Play volume 2 on frames 2 ... 5: 2, 4, -10, 0.5 on the left.
        {true,
         2,
         2.0f,
         1,
         16,
         std::nullopt,
         32768.0f,
         "Exported 4 samples (16-bit) to take.wav\n",
         {32767, 32767, -32768, 16384},
         {30037, 32767, -32768, 8192}},
    };
    auto tape = tapeWith({9.0f, 0.5f, 1.0f, 2.0f, -5.0f, 0.25f}, 44100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        TempDir dir;
        auto path = dir / "take.wav";
        EXPECT_EQ(exportCapturingOutput(*tape, c.from, 4, c.playVol, c.use16Bit, path), c.printed);

        WAVFile wav = parseWAV(test::readFile(path));
        EXPECT_EQ(wav.formatTag, c.formatTag);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.sampleRate, 44100u);
        EXPECT_EQ(wav.bitsPerSample, c.bitsPerSample);
        EXPECT_EQ(wav.factFrames, c.factFrames);
        ASSERT_EQ(wav.frames(), 4);
        auto decoded = AudioImportDecoder::decode(path, 44100, 0, std::nullopt, 600);
        ASSERT_TRUE(decoded) << decoded.error().description();
        ASSERT_EQ(decoded->frameLength(), 4);
        for (int f = 0; f < 4; ++f) {
            EXPECT_FLOAT_EQ(wav.sample(2 * f), c.left[f]) << f;
            EXPECT_FLOAT_EQ(wav.sample(2 * f + 1), c.right[f]) << f;
            // Compared exactly: a stored 16384 must decode to 16384 / 32768 = 0.5, and 32767 to
            // just under 1.
            EXPECT_EQ(decoded->channel(0)[f], wav.sample(2 * f) / c.fullScale) << f;
            EXPECT_EQ(decoded->channel(1)[f], wav.sample(2 * f + 1) / c.fullScale) << f;
        }
    }
}

TEST(WAVExporter, WholeTapeAtPlayVolumeZeroIsSilenceOfTheFullLength) {
    TempDir dir;
    TapeBuffer tape(48000, 1.5); // 72,000 frames, recorded or not
    // One loud frame shows that the volume does the silencing, and the write end of 101 shows that
    // the export does not stop where recording did.
    tape.setSample(2 * 100, 0.8f);
    tape.setWriteEnd(101);
    auto path = dir / "silence.wav";
    // The old file is longer than the 576,000 bytes of new audio, so an export that wrote over it
    // without truncating would leave a tail behind.
    test::writeFile(path, std::string(1'000'000, 'x')); // replaced whole
    exportCapturingOutput(tape, 0, tape.length(), 0.0f, false, path);

    WAVFile wav = parseWAV(test::readFile(path));
    EXPECT_EQ(wav.factFrames, 72000u);
    ASSERT_EQ(wav.frames(), 72000);
    // Eight bytes per frame, two 4-byte floats. Comparing bytes also rules out negative zero,
    // which a float comparison would accept.
    EXPECT_EQ(wav.data, std::string(72000 * 8, '\0'));
}

TEST(WAVExporter, NothingIsWrittenForAnEmptyRangeAndFailuresAreReported) {
    TempDir dir;
    auto tape = tapeWith({0.5f, 0.5f});
    // An empty or negative length returns false without a message and without creating the file,
    // unlike a real failure, which is printed.
    for (int64_t length : {0, -1}) {
        EXPECT_EQ(exportCapturingOutput(*tape, 0, length, 1.0f, true, dir / "none.wav", false), "");
        EXPECT_FALSE(std::filesystem::exists(dir / "none.wav"));
    }

    const std::string printed =
        exportCapturingOutput(*tape, 0, 2, 1.0f, false, dir / "missing" / "take.wav", false);
    EXPECT_TRUE(printed.starts_with("Export failed: ")) << printed;
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

} // namespace
} // namespace kr
