/*
 * Writes small audio files into a temporary folder and reads them back through AudioBlockReader. A
 * reader is opened with a fixed block size; readBlock then fills one float buffer per channel from
 * any start frame and returns how many frames it got. The tests compare samples exactly and cover
 * the end of the file, non-finite input and files that cannot be opened.
 */
#include "Audio/AudioBlockReader.h"

#include "support/AudioFileFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <limits>

namespace kr {
namespace {

using test::AudioFileKind;
using test::ramp;
using test::TempDir;
using test::writeAudioFile;

// 5000 frames are four blocks of 1024 and 904 frames more, so the length is no multiple of the
// block.
constexpr int64_t kFrames = 5000;
constexpr int64_t kBlock = 1024;

// Every format converts to the same floats; each block starts exactly at the
// frame asked for, in any order, and comes up short at the end of the file.
TEST(AudioBlockReader, ReadsFrameExactBlocksAsPlanarFloatInEveryFormat) {
    TempDir dir;
    const AudioFileKind kinds[] = {test::kFloatWAV, test::kPCM16WAV, test::kFLAC};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.encoder);
        const auto path = dir / ("ramp." + kind.container);
        ASSERT_TRUE(writeAudioFile(path, kind, 44100, 2, ramp(kFrames)));
        auto reader = AudioBlockReader::open(path, kBlock);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(reader->sampleRate(), 44100);
        EXPECT_EQ(reader->channelCount(), 2);
        EXPECT_EQ(reader->lengthFrames(), kFrames);

        // The starts jump back and forth, so no read can rely on the one before. 4300 leaves 700
        // frames, 4999 leaves one, and 5000 gives a successful read of zero frames.
        for (const int64_t start : {int64_t{3000}, int64_t{0}, int64_t{1}, kFrames - 700,
                                    int64_t{2047}, kFrames - 1, kFrames}) {
            SCOPED_TRACE(start);
            auto read = reader->readBlock(start);
            ASSERT_TRUE(read) << read.error();
            const int64_t expected = std::min(kBlock, kFrames - start);
            ASSERT_EQ(*read, expected);
            ASSERT_EQ(reader->channel(0).size(), size_t(expected));
            for (int64_t f = 0; f < expected; ++f) {
                // Steps of 1/32768 fit 16-bit samples exactly, so equality needs no tolerance. The
                // right channel is negated, which would reveal swapped channels.
                const float value = float(start + f) / 32768.0f;
                ASSERT_EQ(reader->channel(0)[f], value) << f;
                ASSERT_EQ(reader->channel(1)[f], -value) << f;
            }
        }
    }
}

TEST(AudioBlockReader, NonFiniteSamplesReadAsZero) {
    TempDir dir;
    std::vector<float> samples(2 * 100, 0.25f);
    // Samples are interleaved, so frame f of channel c sits at 2 * f + c.
    samples[2 * 10] = std::numeric_limits<float>::quiet_NaN();
    samples[2 * 20 + 1] = std::numeric_limits<float>::infinity();
    samples[2 * 30] = -std::numeric_limits<float>::infinity();
    ASSERT_TRUE(writeAudioFile(dir / "nan.wav", test::kFloatWAV, 48000, 2, samples));

    auto reader = AudioBlockReader::open(dir / "nan.wav", kBlock);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->readBlock(0).value_or(-1), 100);
    EXPECT_EQ(reader->channel(0)[10], 0);
    EXPECT_EQ(reader->channel(1)[20], 0);
    EXPECT_EQ(reader->channel(0)[30], 0);
    // Only the infinite sample is zeroed; the other channel of the same frame keeps its value.
    EXPECT_EQ(reader->channel(1)[30], 0.25f);
}

TEST(AudioBlockReader, UnreadableFilesAndBadBlockSizesFailToOpen) {
    TempDir dir;
    // The name ends in .wav but the content is text, so the extension alone must not be enough.
    test::writeFile(dir / "notes.wav", "These are the notes for tonight's set.\n");
    ASSERT_TRUE(writeAudioFile(dir / "ok.wav", test::kPCM16WAV, 48000, 1, ramp(10)));
    EXPECT_EQ(AudioBlockReader::open(dir / "missing.wav", kBlock).error(),
              "No such file or directory");
    EXPECT_FALSE(AudioBlockReader::open(dir / "notes.wav", kBlock));
    EXPECT_FALSE(AudioBlockReader::open(dir / "ok.wav", 0));
    EXPECT_TRUE(AudioBlockReader::open(dir / "ok.wav", 1));
}

} // namespace
} // namespace kr
