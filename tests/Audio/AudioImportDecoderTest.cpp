/*
 * Builds small audio files in a temporary folder, damages some of them, and checks what probe and
 * decode give back: either a result or an AudioImportError. The fixture writes files through
 * FFmpeg, and the tests then compare frame counts, sample values and error kinds. Calls to decode
 * pass the file, the output rate, a window start and optional length in seconds, and a limit in
 * seconds, with an optional callback that can abandon the work. Stereo test data is interleaved,
 * while decoded audio is read one channel at a time.
 */
#include "Audio/AudioImportDecoder.h"

#include "support/AudioFileFixtures.h"
#include "support/HostileFiles.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <limits>
#include <map>
#include <random>

namespace kr {

// GoogleTest finds this through argument-dependent lookup, so it has to sit in kr beside the error
// type. Moved into the unnamed namespace below, it would no longer be found and a failed
// comparison would lose its readable text.
void PrintTo(const AudioImportError& error, std::ostream* out) {
    *out << error.description();
}

namespace {

using test::AudioFileKind;
using test::kFLAC;
using test::kFloatWAV;
using test::kMP3;
using test::kPCM16WAV;
using test::kVorbis;
using test::ramp;
using test::TempDir;
using test::writeAudioFile;
using Kind = AudioImportError::Kind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Sums in double so that tens of thousands of small squares don't lose precision. An empty span
// gives 0 instead of dividing zero by zero.
double rms(std::span<const float> samples) {
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// GoogleTest builds a new fixture for each test, so each one gets its own folder and names such as
// long.wav can be used again in another test without clashing.
class AudioImportDecoderTest : public testing::Test {
protected:
    // FFmpeg's own WAV and FLAC encoders are always there.
    std::filesystem::path write(const std::string& name, const AudioFileKind& kind, int rate,
                                int channels, std::span<const float> samples) {
        // A failed write is recorded but does not end the test, because a fatal assertion can't be
        // used in a function that returns a value. The path comes back either way, and the
        // caller's own assertions then fail on it.
        auto path = dir / name;
        if (!writeAudioFile(path, kind, rate, channels, samples))
            ADD_FAILURE() << "this FFmpeg build cannot write " << kind.encoder;
        return path;
    }

    // Vorbis and MP3 come from optional libraries: formats the build lacks are skipped.
    std::optional<std::filesystem::path> writeIfSupported(const std::string& name,
                                                          const AudioFileKind& kind, int rate,
                                                          int channels,
                                                          std::span<const float> samples) {
        // A false result from writeAudioFile is taken to mean that the format is missing. The
        // caller gets nullopt and goes on to its next format, so the test still passes on a build
        // with fewer encoders.
        auto path = dir / name;
        if (writeAudioFile(path, kind, rate, channels, samples)) return path;
        std::cout << "skipping " << kind.encoder << ": not in this FFmpeg build\n";
        return std::nullopt;
    }

    TempDir dir;
};

TEST(AudioImportError, DescriptionsAreTheUsersTexts) {
    // The seconds are cut, not rounded: 121.9 becomes 121. The 1e20 row is beyond the range of a
    // 64-bit integer, so the text can't be made by converting to one. The value is exact as a
    // double, which is why all its digits can be compared.
    const std::pair<AudioImportError, std::string> cases[] = {
        {AudioImportError::unreadable("No such file or directory"),
         "CAN'T READ FILE \u2014 No such file or directory"},
        {AudioImportError::convert("code -22"), "DECODE FAILED \u2014 code -22"},
        {AudioImportError::tooLong(601, 600), "FILE TOO LONG \u2014 601S (MAX 600S)"},
        {AudioImportError::tooLong(130, 121.9), "FILE TOO LONG \u2014 130S (MAX 121S)"},
        {AudioImportError::tooLong(1e20, 600),
         "FILE TOO LONG \u2014 100000000000000000000S (MAX 600S)"},
        {AudioImportError::empty(), "FILE HAS NO AUDIO"},
        {AudioImportError::converterInit(), "UNSUPPORTED FORMAT"},
        {AudioImportError::noOutput(), "DECODE PRODUCED NO AUDIO"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.description(), text);
}

TEST_F(AudioImportDecoderTest, ProbeGivesDurationAndRate) {
    // 22050 frames at 44100 Hz last exactly 0.5 s, a value that a double holds exactly, so the
    // whole Info can be compared with == below.
    auto path = write("mono.wav", kPCM16WAV, 44100, 1, test::sine(22050, 1, 440, 44100));
    auto info = AudioImportDecoder::probe(path);
    ASSERT_TRUE(info) << info.error().description();
    EXPECT_EQ(*info, (AudioImportDecoder::Info{.duration = 0.5, .sampleRate = 44100}));
}

TEST_F(AudioImportDecoderTest, FilesWithoutAudioAreEmptyOrUnreadable) {
    // A valid header with no frames counts as empty, not as unreadable: the format was understood,
    // but there is nothing to play.
    auto silent = write("zero.wav", kPCM16WAV, 48000, 2, {});
    EXPECT_EQ(AudioImportDecoder::probe(silent).error(), AudioImportError::empty());
    EXPECT_EQ(AudioImportDecoder::decode(silent, 48000, 0, std::nullopt, 600).error(),
              AudioImportError::empty());

    // The part after the dash is the system's own message for a missing file, so the user sees the
    // real cause.
    auto missing = AudioImportDecoder::probe(dir / "missing.wav");
    EXPECT_EQ(missing.error().description(), "CAN'T READ FILE \u2014 No such file or directory");

    // The same text is stored under an audio name and a plain one. Both must fail alike, which
    // shows that the extension does not decide whether a file is accepted.
    test::writeFile(dir / "notes.wav", "These are the notes for tonight's set.\n");
    test::writeFile(dir / "notes.txt", "These are the notes for tonight's set.\n");
    test::writeFile(dir / "empty.wav", "");
    for (const char* name : {"notes.wav", "notes.txt", "empty.wav"}) {
        EXPECT_EQ(AudioImportDecoder::probe(dir / name).error().kind, Kind::unreadable) << name;
        EXPECT_EQ(AudioImportDecoder::decode(dir / name, 48000, 0, std::nullopt, 600).error().kind,
                  Kind::unreadable)
            << name;
    }
}

TEST_F(AudioImportDecoderTest, AHostileFileIsUnreadableAndNeverBlocks) {
    // The value is the text expected after the dash. An empty one means that the wording is left
    // open and just the start of the message is checked.
    const std::map<test::Hostile, std::string> reasons = {
        {test::Hostile::linkToDevZero, "not a regular file"},
        {test::Hostile::fifo, "not a regular file"},
        {test::Hostile::folder, "Is a directory"},
        {test::Hostile::hugeSparse, ""}, // FFmpeg finds no audio in it
    };
    for (const auto& [kind, reason] : reasons) {
        SCOPED_TRACE(test::describe(kind));
        // The enum's number goes into the name, so each kind gets a path of its own and no entry
        // is created on top of an earlier one.
        const auto file = dir / ("dropped" + std::to_string(static_cast<int>(kind)) + ".wav");
        test::makeHostile(file, kind);
        // Opening a fifo that has no writer can block for ever, and a link to /dev/zero never
        // ends, so both calls run under a bound. Their results travel back as printed text, one
        // line for probe and one for decode.
        const auto run = test::runBounded([&] {
            const auto probed = AudioImportDecoder::probe(file);
            const auto decoded = AudioImportDecoder::decode(file, 48000, 0, std::nullopt, 600);
            // The strings returned by description() are temporaries. They live until the printf
            // call is complete, so their c_str() pointers are still valid while it prints.
            std::printf("%s\n%s\n", probed ? "audio" : probed.error().description().c_str(),
                        decoded ? "audio" : decoded.error().description().c_str());
        });
        // Checked first and fatally, since the text of a run that did not finish would say nothing
        // about the decoder.
        ASSERT_TRUE(run.finished) << run.printed;
        if (reason.empty()) {
            EXPECT_THAT(run.printed, testing::StartsWith("CAN'T READ FILE"));
        } else {
            // Probe and decode must give the same reason, so the expected output is one line
            // twice.
            const auto line = "CAN'T READ FILE \u2014 " + reason + "\n";
            EXPECT_EQ(run.printed, line + line);
        }
        // A huge sparse file must be turned down without being loaded, so the memory the run adds
        // is bounded as well as its time.
        EXPECT_LT(run.extraMemoryKiB, test::kLoaderMemoryKiB);
    }
}

TEST_F(AudioImportDecoderTest, FloatWAVAtItsOwnRateDecodesExactlyWithNonFiniteSamplesAsZero) {
    // These are 1000 stereo frames, left sample first. Index 2 * 10 is therefore the left sample
    // of frame 10, and 2 * 20 + 1 the right sample of frame 20.
    std::vector<float> samples = ramp(1000);
    samples[2 * 10] = kNaN;
    samples[2 * 20 + 1] = kInfinity;
    samples[2 * 30] = -kInfinity;
    auto path = write("nan.wav", kFloatWAV, 48000, 2, samples);

    auto decoded = AudioImportDecoder::decode(path, 48000, 0, std::nullopt, 600);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(decoded->sampleRate(), 48000);
    // The capacity includes the converter's margin of 8192 frames even though the rates match. The
    // length counts just the frames that were decoded.
    EXPECT_EQ(decoded->frameCapacity(), 1000 + 8192);
    ASSERT_EQ(decoded->frameLength(), 1000);
    // The three bad samples are expected as 0 and their neighbours unchanged, so the same array
    // now serves as the expected result.
    samples[2 * 10] = samples[2 * 20 + 1] = samples[2 * 30] = 0;
    // Float samples at an unchanged rate must come through bit for bit, so this compares without a
    // tolerance. The fatal assertion stops at the first wrong frame instead of reporting up to a
    // thousand.
    for (int64_t f = 0; f < 1000; ++f) {
        ASSERT_EQ(decoded->channel(0)[f], samples[2 * f]) << f;
        ASSERT_EQ(decoded->channel(1)[f], samples[2 * f + 1]) << f;
    }
}

TEST_F(AudioImportDecoderTest, MonoAt44100ComesOutAt48000OnBothChannelsAtUnity) {
    auto path = write("mono.wav", kPCM16WAV, 44100, 1, test::sine(44100, 1, 441, 44100));
    auto decoded = AudioImportDecoder::decode(path, 48000, 0, std::nullopt, 600);
    ASSERT_TRUE(decoded) << decoded.error().description();
    // One second of input becomes 48000 frames plus the margin. The tolerance of one frame leaves
    // room for rounding in the rate ratio, and the length below may differ by two because the
    // resampler's ends are not exact.
    EXPECT_NEAR(double(decoded->frameCapacity()), 48000 + 8192, 1);
    EXPECT_NEAR(double(decoded->frameLength()), 48000, 2);
    auto left = decoded->channel(0);
    auto right = decoded->channel(1);
    EXPECT_TRUE(std::equal(left.begin(), left.end(), right.begin()));
    // A sine of amplitude 0.5 keeps its level: RMS 0.5 / sqrt(2).
    EXPECT_NEAR(rms(left.subspan(1000, 40000)), 0.5 / std::sqrt(2.0), 0.005);
    // Resampling can overshoot the 0.5 peak slightly. A mono signal added to itself, or raised in
    // level on its way to two channels, would go well past 0.51.
    EXPECT_LE(*std::max_element(left.begin(), left.end()), 0.51f);
}

TEST_F(AudioImportDecoderTest, ADecodeStopsAtTheBlockAfterItIsAbandoned) {
    // Ten seconds: several blocks of the reader.
    auto path = write("long.wav", kPCM16WAV, 48000, 2, test::sine(480000, 2, 440, 48000));
    // Counts how often the decoder asks whether to stop. The callback answers no to calls 1, 2 and
    // 3 and yes to call 4.
    int asked = 0;
    auto decoded =
        AudioImportDecoder::decode(path, 48000, 0, std::nullopt, 600, [&] { return ++asked > 3; });
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, AudioImportError::Kind::abandoned);
    // Exactly four questions show that the decoder stopped at the first yes and did not ask again.
    // The file must be long enough for four blocks, or the callback would never get to say yes.
    EXPECT_EQ(asked, 4);
    // Never abandoned: the whole file.
    decoded = AudioImportDecoder::decode(path, 48000, 0, std::nullopt, 600, [] { return false; });
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frameLength(), 480000);
}

TEST_F(AudioImportDecoderTest, WindowsAreCutInSourceFrames) {
    // 2 s at 1000 Hz: frame f holds f / 32768 on the left.
    auto path = write("ramp.wav", kPCM16WAV, 1000, 2, ramp(2000));
    // The first two fields are the window as requested, in seconds. The other two are the source
    // frames it must select.
    struct Case {
        double startSec;
        std::optional<double> lengthSec;
        int64_t firstFrame;
        int64_t frames;
    };
    // Start and length are each cut down to whole frames on their own. 0.0015 s is 1.5 frames, so
    // frame 1, and 0.0019 s is 1.9 frames, so one frame; cutting the end at 3.4 instead would give
    // two. A negative start moves to 0 without shortening the length, so -3 with 0.1 s still gives
    // 100 frames. A window past the end is trimmed: from 1900, 100 frames remain.
    const Case cases[] = {
        {0, std::nullopt, 0, 2000}, {0.5, 0.25, 500, 250},  {-3, 0.1, 0, 100},
        {1.9, 5, 1900, 100},        {0.0015, 0.0019, 1, 1}, {-1e300, std::nullopt, 0, 2000},
    };
    for (const auto& c : cases) {
        auto decoded = AudioImportDecoder::decode(path, 1000, c.startSec, c.lengthSec, 600);
        ASSERT_TRUE(decoded) << c.startSec << ": " << decoded.error().description();
        ASSERT_EQ(decoded->frameLength(), c.frames) << c.startSec;
        // The ramp makes each sample tell its frame number. Checking the first left and the last
        // right sample pins both ends of the window; for the 0.5 s case these are 500 / 32768 and
        // -749 / 32768.
        EXPECT_EQ(decoded->channel(0)[0], float(c.firstFrame) / 32768) << c.startSec;
        EXPECT_EQ(decoded->channel(1)[c.frames - 1], -float(c.firstFrame + c.frames - 1) / 32768)
            << c.startSec;
    }
    // Each window holds no whole frame: a start at or past the 2 s end, a length of zero or less,
    // or 0.0009 s, which is 0.9 of a frame and is cut to 0. The 1e300 start would overflow an
    // integer if it were converted before being checked.
    for (auto [startSec, lengthSec] : {std::pair<double, std::optional<double>>{2, std::nullopt},
                                       {7, std::nullopt},
                                       {1e300, 1},
                                       {0.5, 0},
                                       {0.5, 0.0009},
                                       {0.5, -1}}) {
        EXPECT_EQ(AudioImportDecoder::decode(path, 1000, startSec, lengthSec, 600).error(),
                  AudioImportError::empty())
            << startSec;
    }
    // NaN fails every ordered comparison, so a check written as rate <= 0 would let it through.
    for (double badRate : {0.0, -48000.0, std::nan("")})
        EXPECT_EQ(AudioImportDecoder::decode(path, badRate, 0, std::nullopt, 600).error(),
                  AudioImportError::empty());
    // The limit is raised to 1e12 s as well, so that the length check passes and the converter's
    // refusal of the rate is the error that comes out.
    EXPECT_EQ(AudioImportDecoder::decode(path, 1e12, 0, std::nullopt, 1e12).error(),
              AudioImportError::converterInit());
}

TEST_F(AudioImportDecoderTest, OutputLimitCountsTheConverterMargin) {
    // 600 s at 100 Hz into 8192 Hz: 600 s of output plus 8192 margin frames = 601 s.
    auto tenMinutes = write("long.wav", kPCM16WAV, 100, 1, std::vector<float>(60000, 0.25f));
    auto refused = AudioImportDecoder::decode(tenMinutes, 8192, 0, std::nullopt, 600);
    EXPECT_EQ(refused.error().description(), "FILE TOO LONG \u2014 601S (MAX 600S)");
    EXPECT_EQ(refused.error(), AudioImportError::tooLong(601, 600));
    // The limit is inclusive: a total of exactly 601 s passes a limit of 601.
    EXPECT_TRUE(AudioImportDecoder::decode(tenMinutes, 8192, 0, std::nullopt, 601));

    // A 300 s file into a 120 s tape at 48 kHz: cut to 120 s, which with the
    // margin (about 120.17 s) passes the tape's limit of 121 s.
    auto fiveMinutes = write("five.wav", kPCM16WAV, 1000, 1, test::sine(300000, 1, 50, 1000));
    auto info = AudioImportDecoder::probe(fiveMinutes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->duration, 300);
    // The caller does the cutting, by asking for the shorter of the tape and the file: here
    // min(120, 300) = 120 s.
    auto cut =
        AudioImportDecoder::decode(fiveMinutes, 48000, 0, std::min(120.0, info->duration), 121);
    ASSERT_TRUE(cut) << cut.error().description();
    EXPECT_EQ(cut->frameCapacity(), 120 * 48000 + 8192);
    // 48 frames are 1 ms at 48 kHz, room for the resampler's ends. The capacity above is computed
    // beforehand and so is compared exactly.
    EXPECT_NEAR(double(cut->frameLength()), 120 * 48000, 48);
    // Without a window length the full 300 s count, which is over 121, so the file is refused and
    // not shortened silently.
    EXPECT_EQ(AudioImportDecoder::decode(fiveMinutes, 48000, 0, std::nullopt, 121).error().kind,
              Kind::tooLong);
}

TEST_F(AudioImportDecoderTest, CompressedFormatsDecodeAndSeek) {
    const int rate = 44100;
    const auto tone = test::sine(rate, 2, 440, rate); // 1 s
    for (const auto& kind : {kFLAC, kVorbis, kMP3}) {
        SCOPED_TRACE(kind.encoder);
        auto path = writeIfSupported("tone." + kind.container, kind, rate, 2, tone);
        if (!path) continue;
        auto info = AudioImportDecoder::probe(*path);
        ASSERT_TRUE(info) << info.error().description();
        EXPECT_EQ(info->sampleRate, rate);
        // Lossy encoders work in fixed blocks and may add padding, so the duration may be off by 5
        // percent.
        EXPECT_NEAR(info->duration, 1.0, 0.05);

        auto decoded = AudioImportDecoder::decode(*path, 48000, 0, std::nullopt, 600);
        ASSERT_TRUE(decoded) << decoded.error().description();
        EXPECT_NEAR(double(decoded->frameLength()), 48000, 48000 * 0.05);
        // Leaves out the first 0.1 s and stops at frame 43200, so that padding and fades at either
        // end don't lower the level.
        EXPECT_NEAR(rms(decoded->channel(0).subspan(4800, 38400)), 0.5 / std::sqrt(2.0), 0.02);

        auto window = AudioImportDecoder::decode(*path, 48000, 0.5, 0.25, 600);
        ASSERT_TRUE(window) << window.error().description();
        // A quarter of a second at 48000 Hz is 12000 frames. The length of a window is held to 1
        // ms even for lossy formats, unlike that of a whole file.
        EXPECT_NEAR(double(window->frameLength()), 12000, 48);
        // Lossy decoders may need a few frames after a seek to settle.
        EXPECT_NEAR(rms(window->channel(1).subspan(6000, 5000)), 0.5 / std::sqrt(2.0), 0.02);
    }

    // Lossless: a seek lands on the exact frame.
    auto flac = write("ramp.flac", kFLAC, rate, 2, ramp(3 * rate));
    auto decoded = AudioImportDecoder::decode(flac, rate, 1.5, 0.5, 600);
    ASSERT_TRUE(decoded) << decoded.error().description();
    ASSERT_EQ(decoded->frameLength(), rate / 2);
    // The ramp starts again after 32768 frames. 1.5 s is frame 66150, and 66150 - 2 * 32768 = 614,
    // so the first left sample is 614 / 32768 and the second right one -615 / 32768.
    const int64_t first = (3 * rate / 2) % 32768;
    EXPECT_EQ(decoded->channel(0)[0], float(first) / 32768);
    EXPECT_EQ(decoded->channel(1)[1], -float(first + 1) / 32768);
}

// Every broken file either decodes to finite audio or fails with one of the
// six errors; under the sanitizers this also shows that none crashes.
TEST_F(AudioImportDecoderTest, TruncatedAndCorruptFilesFailCleanly) {
    // The seed is fixed and the standard defines the output of mt19937, so a failing variant
    // number means the same bytes on the next run, as long as the encoder writes the same file.
    std::mt19937 random(20240611);
    const auto tone = test::sine(8000, 2, 330, 8000);
    for (const auto& kind : {kPCM16WAV, kFloatWAV, kFLAC, kVorbis, kMP3}) {
        SCOPED_TRACE(kind.encoder);
        auto source = writeIfSupported("source." + kind.container, kind, 8000, 2, tone);
        if (!source) continue;
        const std::string original = test::readFile(*source);
        std::vector<std::string> variants;
        // The short cuts end inside or just after the header; for WAV, 4 bytes are the RIFF tag
        // alone and 12 end after WAVE. The last two lose most of the audio and just the final
        // three bytes.
        for (size_t cut : {size_t(1), size_t(4), size_t(12), size_t(40), size_t(100),
                           original.size() / 3, original.size() - 3})
            variants.push_back(original.substr(0, cut));
        for (int i = 0; i < 40; ++i) {
            std::string corrupt = original;
            // Runs from 1 to 8, so the 40 copies hold five of each count. It is an upper limit on
            // the damage, as a position can be drawn twice or a byte replaced by its own value.
            const int flips = 1 + i % 8;
            for (int k = 0; k < flips; ++k)
                corrupt[random() % corrupt.size()] = static_cast<char>(random());
            variants.push_back(std::move(corrupt));
        }
        const auto path = dir / ("broken." + kind.container);
        // There are 47 variants per format, 7 cut and 40 corrupt, all written to the same path in
        // turn. The index v in a failure message tells which one it was.
        for (size_t v = 0; v < variants.size(); ++v) {
            test::writeFile(path, variants[v]);
            auto probed = AudioImportDecoder::probe(path);
            // Probe may accept a file that decode then refuses, as the damage can lie past the
            // header. Decode is therefore tried whatever probe said.
            if (!probed) {
                EXPECT_TRUE(probed.error().kind == Kind::unreadable ||
                            probed.error().kind == Kind::empty)
                    << v << ": " << probed.error().description();
            }
            auto decoded = AudioImportDecoder::decode(path, 48000, 0, std::nullopt, 600);
            if (!decoded) continue;
            // Success implies at least one frame. A decode that yields nothing has to be reported
            // as an error, not as an empty buffer.
            EXPECT_GT(decoded->frameLength(), 0) << v;
            for (int c = 0; c < 2; ++c) {
                auto samples = decoded->channel(c);
                // Corrupt float data can hold any bit pattern, including NaN and infinity, so this
                // depends on the decoder replacing such samples.
                EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) {
                    return std::isfinite(s);
                })) << v;
            }
        }
    }
}

TEST_F(AudioImportDecoderTest, ShortReadsAndBrokenFramesAreReported) {
    // A float file whose header promises a second that its data chunk lacks:
    // the window is there, but nothing comes out.
    std::string floats = test::readFile(write("float.wav", kFloatWAV, 8000, 2, ramp(8000)));
    // The tag and the size field after it take four bytes each, so this keeps everything up to the
    // first sample and drops all the audio. The size field still promises 8000 frames, which is
    // why the error is noOutput and not empty.
    test::writeFile(dir / "hollow.wav", floats.substr(0, floats.find("data") + 8));
    EXPECT_EQ(AudioImportDecoder::decode(dir / "hollow.wav", 48000, 0, std::nullopt, 600).error(),
              AudioImportError::noOutput());

    std::string wav = test::readFile(write("full.wav", kPCM16WAV, 8000, 2, ramp(8000)));
    const size_t data = wav.find("data") + 8;

    // Cut two bytes into a frame: the last read ends inside a frame and fails.
    test::writeFile(dir / "torn.wav", wav.substr(0, data + 4096 + 2));
    // A 16-bit stereo frame has four bytes. 4096 bytes are 1024 whole frames, and the two bytes
    // left over are a left sample without its right one.
    EXPECT_EQ(
        AudioImportDecoder::decode(dir / "torn.wav", 48000, 0, std::nullopt, 600).error().kind,
        Kind::unreadable);

    // Cut at a frame boundary: the audio that is there comes out.
    test::writeFile(dir / "short.wav", wav.substr(0, data + 4 * 1000));
    // 4000 bytes are exactly 1000 frames although the header still claims 8000. Decoding at the
    // file's own rate keeps the count exact.
    auto shortened = AudioImportDecoder::decode(dir / "short.wav", 8000, 0, std::nullopt, 600);
    ASSERT_TRUE(shortened) << shortened.error().description();
    EXPECT_EQ(shortened->frameLength(), 1000);
}

} // namespace
} // namespace kr
