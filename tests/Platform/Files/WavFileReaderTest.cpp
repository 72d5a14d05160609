/*
 * Builds WAV files in memory from a format, chunks and sample bytes, and checks what decodeWav
 * makes of them: floats per channel, or an error. Encodings, chunk layout and refusals each have a
 * test, and another feeds cut and damaged bytes. Only two checks go through readWavFile and the
 * disk.
 */
#include "Platform/Files/WavFileReader.h"

#include "Platform/WavBytes.h"
#include "support/TempDir.h"

#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kr {
namespace {

using test::bytesOf;
using test::chunk;
using test::Fmt;
using test::fmtChunk;
using test::riff;
using test::wav;

std::expected<WavAudio, std::string> decode(const std::string& bytes) {
    return decodeWav(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

TEST(WavFileReader, DecodesEveryEncodingToFloats) {
    struct Case {
        const char* name;
        Fmt fmt;
        std::string sample; // one sample of value 0.5
    };
    // Each value is half of full scale: 0x4000 is 16384 of 32768. Eight-bit samples are unsigned
    // around 128, so 0xC0 gives (192 - 128) / 128 = 0.5.
    const Case cases[] = {
        {"pcm 8", {1, 1, 48000, 8}, bytesOf(0xC0, 1)},
        {"pcm 16", {1, 1, 48000, 16}, bytesOf(0x4000, 2)},
        {"pcm 24", {1, 1, 48000, 24}, bytesOf(0x400000, 3)},
        {"pcm 32", {1, 1, 48000, 32}, bytesOf(0x40000000, 4)},
        {"float 32", {3, 1, 48000, 32}, bytesOf(std::bit_cast<uint32_t>(0.5f), 4)},
        {"float 64", {3, 1, 48000, 64}, bytesOf(std::bit_cast<uint64_t>(0.5), 8)},
        {"extensible pcm 16", {1, 1, 48000, 16, -1, 1}, bytesOf(0x4000, 2)},
    };
    for (const Case& c : cases) {
        auto audio = decode(wav(c.fmt, c.sample + c.sample));
        ASSERT_TRUE(audio) << c.name << ": " << audio.error();
        EXPECT_EQ(audio->sampleRate, 48000) << c.name;
        EXPECT_EQ(audio->channels, (std::vector<std::vector<float>>{{0.5f, 0.5f}})) << c.name;
    }
}

TEST(WavFileReader, SplitsChannelsSkipsOtherChunksAndKeepsTheWholeFramesOfACutFile) {
    // Stereo 16-bit: (0.5, -1), (-0.5, 0.25), then a frame cut after its left sample.
    const std::string samples = bytesOf(0x4000, 2) + bytesOf(0x8000, 2) + bytesOf(0xC000, 2) +
                                bytesOf(0x2000, 2) + bytesOf(0x4000, 2);
    // The three-byte LIST chunk has an odd size, so the reader must step over its pad byte to find
    // fmt. The data chunk claims 1000 bytes, far more than follow; at 4 bytes a frame only two
    // whole frames are there, and the lone left sample is dropped.
    const std::string file =
        riff(chunk("LIST", "odd", 3) + fmtChunk({1, 2, 44100, 16}) + chunk("data", samples, 1000));
    auto audio = decode(file.substr(0, file.size() - 1)); // drop the pad byte too
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_EQ(audio->sampleRate, 44100);
    // Interleaved samples come out as one vector per channel: left has 0.5 and -0.5, right has -1
    // and 0.25.
    EXPECT_EQ(audio->channels, (std::vector<std::vector<float>>{{0.5f, -0.5f}, {-1.0f, 0.25f}}));
}

TEST(WavFileReader, RefusesWhatItCannotDecode) {
    const std::string sample = bytesOf(0x4000, 2);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not RIFF", "RIFX" + bytesOf(4, 4) + "WAVE"},
        {"not WAVE", "RIFF" + bytesOf(4, 4) + "AVI "},
        {"no fmt", riff(chunk("data", sample, 2))},
        {"no data", riff(fmtChunk({}))},
        {"short fmt", riff(chunk("fmt ", std::string(10, '\1'), 10) + chunk("data", sample, 2))},
        {"no channels", wav({1, 0, 48000, 16}, sample)},
        {"65 channels", wav({1, 65, 48000, 16}, sample)},
        {"12 bits", wav({1, 1, 48000, 12, 2}, sample)},
        {"compressed", wav({2, 1, 48000, 16}, sample)},
        {"float 16", wav({3, 1, 48000, 16}, sample)},
        {"rate 0", wav({1, 1, 0, 16}, sample)},
        {"block size", wav({1, 2, 48000, 16, 2}, sample)},
        {"short extensible", wav({0xFFFE, 1, 48000, 16}, sample)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decode(c.bytes)) << c.name;
    EXPECT_FALSE(readWavFile("/nonexistent/korvalin.wav"));
}

TEST(WavFileReader, NeverReadsPastTheEndOfATruncatedOrDamagedFile) {
    // Stereo at 24 bits takes 6 bytes a frame, so the 60 bytes are ten frames.
    const std::string file = wav({1, 2, 48000, 24}, std::string(60, '\x7f'));
    // The results are ignored: a cut file may decode or be refused, but the call has to return for
    // each length from nothing to the whole file.
    for (size_t length = 0; length <= file.size(); ++length)
        (void)decode(file.substr(0, length));
    for (size_t at = 4; at < 44; ++at) {
        // A new copy each time keeps the damage to one byte. In a size field, 0xff can claim far
        // more data than the file holds.
        std::string damaged = file;
        damaged[at] = '\xff';
        (void)decode(damaged);
    }
}

TEST(WavFileReader, ReadsAFile) {
    test::TempDir folder;
    test::writeFile(folder / "one.wav", wav({}, bytesOf(0x4000, 2)));
    auto audio = readWavFile(folder / "one.wav");
    ASSERT_TRUE(audio) << audio.error();
    // Two bytes make one frame in the default format.
    EXPECT_EQ(audio->frames(), 1u);
}

} // namespace
} // namespace kr
