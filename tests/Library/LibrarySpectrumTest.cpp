/*
 * Checks LibrarySpectrum from sound file to stored record, using sounds whose answer is known or
 * can be computed independently. The analysis tests build a Signal, write it through the fixture
 * into a temporary directory, analyze the file and compare the resulting grid. referenceSpectrum
 * supplies the expected cells from the same samples, with a slow direct transform. The later tests
 * need no audio: they build records by hand to pin the JSON form and the rule for a usable grid.
 * Cells are stored column after column, so band b of column c is at c * bands + b throughout.
 */
#include "Library/LibrarySpectrum.h"

#include "Library/SpectrumBand.h"
#include "support/AudioFileFixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <thread>

namespace kr {

// GoogleTest finds this by argument-dependent lookup, which does not look inside the unnamed
// namespace below, so it has to stay directly in kr. Failed assertions then print the description.
void PrintTo(const LibrarySpectrumError& error, std::ostream* out) {
    *out << error.description();
}

namespace {

using test::AudioFileKind;
using test::kFLAC;
using test::kFloatWAV;
using test::kPCM16WAV;
using test::TempDir;
using Kind = LibrarySpectrumError::Kind;

// Interleaved samples at a rate, as written to a test file.
struct Signal {
    int sampleRate;
    int channels;
    std::vector<float> samples;

    // Counts whole frames, one sample per channel each; channels must not be zero.
    int64_t frames() const { return int64_t(samples.size()) / channels; }
    // No bounds check: callers compare the frame with frames() first.
    float at(int64_t frame, int channel) const { return samples[frame * channels + channel]; }
};

// Channels that differ and change over time: decaying noise on the first (from
// 0 dB down by 80 dB, so late cells fall below the 60 dB window), and a chord
// that swells in and out on the others. Quantised to 16 bits so that 16-bit
// and FLAC files hold exactly these values.
Signal richSignal(int sampleRate, int channels, int64_t frames) {
    // A fixed seed makes the noise repeat from run to run.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    Signal signal{sampleRate, channels, {}};
    for (int64_t f = 0; f < frames; ++f) {
        const double t = double(f) / sampleRate;
        const double progress = double(f) / double(frames);
        // The three sines sum to at most 1.75, and the swell scales that to 0.35 at most, so the
        // chord cannot clip.
        const double chord = std::sin(2 * std::numbers::pi * 220 * t) +
                             0.5 * std::sin(2 * std::numbers::pi * 3100 * t) +
                             0.25 * std::sin(2 * std::numbers::pi * 9700 * t);
        const double swell = 0.2 * std::sin(std::numbers::pi * progress);
        for (int c = 0; c < channels; ++c) {
            // The exponent runs from 0 to nearly -4, so the amplitude falls by a factor of 10,000,
            // which is 80 dB; halfway through it is 40 dB down. The factor 0.9 keeps the noise
            // inside the 16-bit range.
            const double value =
                c == 0 ? noise(gen) * 0.9 * std::pow(10.0, -4 * progress) : chord * swell;
            signal.samples.push_back(float(std::round(value * 32768) / 32768));
        }
    }
    return signal;
}

// The spectrum computed the slow and obvious way, in double precision, from
// the samples themselves: a direct DFT of each windowed block.
std::vector<float> referenceSpectrum(const Signal& signal, int64_t columns, int64_t bands) {
    constexpr int n = 1024;
    std::vector<double> cosine(n), sine(n), window(n);
    for (int i = 0; i < n; ++i) {
        // One period is enough: the transform looks up angle k * i modulo n. The largest product,
        // 511 * 1023 = 522753, fits an int.
        cosine[i] = std::cos(2 * std::numbers::pi * i / n);
        sine[i] = std::sin(2 * std::numbers::pi * i / n);
        // A Hann window, built from the cosine table; it fades the block's edges so that a tone
        // leaks little into distant bins.
        window[i] = 0.5 - 0.5 * cosine[i];
    }
    // The band edges are taken from spectrumBands, not worked out here, so a match with this
    // reference says nothing about the edges themselves.
    const auto bandBins = spectrumBands(signal.sampleRate, bands);
    const int64_t length = signal.frames();
    std::vector<double> cells(size_t(columns * bands));
    std::vector<double> block(n), power(n / 2);
    for (int64_t c = 0; c < columns; ++c) {
        // Centres are spread evenly from the first frame to the last. For 700 frames and 5 columns
        // they are 0, 174.75, 349.5, 524.25 and 699. Taking at least 2 columns avoids dividing by
        // zero: a single column is centred on frame 0.
        const double centre =
            double(c) / double(std::max<int64_t>(columns, 2) - 1) * double(length - 1);
        // The block begins half its length before the centre, but not before the file. In the
        // 700-frame example the starts are 0, 0, 0, 12 and 187. The signal needs at least one
        // frame, or the clamp's bounds would cross. Positions past the end are filled with zeros
        // below.
        const int64_t start = std::clamp<int64_t>(int64_t(centre) - 512, 0, length - 1);
        for (int ch = 0; ch < signal.channels; ++ch) {
            for (int i = 0; i < n; ++i)
                block[i] = start + i < length ? signal.at(start + i, ch) * window[i] : 0.0;
            // Bin 0, the constant offset, is left out and its power stays zero.
            for (int k = 1; k < n / 2; ++k) {
                double re = 0, im = 0;
                for (int i = 0; i < n; ++i) {
                    re += block[i] * cosine[(k * i) % n];
                    im -= block[i] * sine[(k * i) % n];
                }
                power[k] = re * re + im * im;
            }
            for (int64_t b = 0; b < bands; ++b) {
                const auto& bins = bandBins[b];
                // hi is one past the band's last bin. Taking the peak instead of the sum keeps a
                // wide band from looking louder just because it has more bins.
                const double peak = *std::max_element(&power[bins.lo], &power[bins.hi]);
                // Powers are averaged after the transform, not samples before it, so channels in
                // opposite phase do not cancel.
                cells[c * bands + b] += peak / signal.channels;
            }
        }
    }
    const double loudest = *std::max_element(cells.begin(), cells.end());
    std::vector<float> energy;
    for (const double cell : cells) {
        // Maps 60 dB below the loudest cell to 0 and the loudest cell to 1: a ratio of 1e-3 is -30
        // dB and gives 0.5. The floor of 1e-6 also keeps log10 away from zero.
        const double level =
            loudest > 1e-12 ? (10 * std::log10(std::max(cell / loudest, 1e-6)) + 60) / 60 : 0;
        energy.push_back(float(std::clamp(level, 0.0, 1.0)));
    }
    return energy;
}

// An empty grid gives -1, outside the range of levels, so a comparison with 1 fails without
// reading past the end.
float loudest(const LibrarySpectrum& spectrum) {
    return spectrum.energy.empty() ? -1 : *std::ranges::max_element(spectrum.energy);
}

class LibrarySpectrumTest : public testing::Test {
protected:
    // ASSERT macros need a void function, so a failed write is recorded with ADD_FAILURE and the
    // path is still returned.
    std::filesystem::path write(const std::string& name, const Signal& signal,
                                const AudioFileKind& kind = kFloatWAV) {
        const auto path = dir / name;
        if (!test::writeAudioFile(path, kind, signal.sampleRate, signal.channels, signal.samples))
            ADD_FAILURE() << "cannot write " << name;
        return path;
    }

    // Records a failure and returns a default record on error, so the calling test carries on.
    // Tests that expect an error call LibrarySpectrum::analyze directly.
    LibrarySpectrum analyze(const std::filesystem::path& path, int64_t columns = 96,
                            int64_t bands = 24) {
        auto spectrum = LibrarySpectrum::analyze(path, columns, bands);
        if (!spectrum) {
            ADD_FAILURE() << spectrum.error().description();
            return {};
        }
        return *spectrum;
    }

    // GoogleTest builds a new fixture for each test, so each gets its own TempDir object.
    TempDir dir;
};

// 1 kHz lies in bins 21 and 22 at 48 kHz: band 12.
TEST_F(LibrarySpectrumTest, ASineFillsItsBandWhereItPlaysAndSilenceIsZero) {
    constexpr int64_t kLength = 96000;
    constexpr int64_t kToneEnd = kLength / 2;
    Signal signal{48000, 2, test::sine(kToneEnd, 2, 1000, 48000)};
    // The size counts samples, not frames, hence the factor of 2 for stereo.
    signal.samples.resize(2 * kLength, 0.0f);
    const LibrarySpectrum spectrum = analyze(write("tone.wav", signal));

    ASSERT_EQ(spectrum.columns, 96);
    ASSERT_EQ(spectrum.bands, 24);
    ASSERT_EQ(spectrum.energy.size(), 96u * 24u);
    // The grid is scaled to its own loudest cell, which therefore lands on exactly 1.
    EXPECT_EQ(loudest(spectrum), 1.0f);
    int loud = 0, silent = 0;
    for (int64_t c = 0; c < 96; ++c) {
        const double centre = c / 95.0 * (kLength - 1);
        const auto column = std::span(spectrum.energy).subspan(c * 24, 24);
        // Only columns whose 1024-frame block lies wholly in the tone or wholly in the silence are
        // judged. Centres are about 1010.5 frames apart, so columns 0 to 46 are tone and 49 to 95
        // silence; 47 and 48 straddle the edge and are skipped.
        if (centre + 512 <= kToneEnd) {
            EXPECT_NEAR(column[12], 1.0f, 1e-4) << "column " << c;
            for (const int far : {0, 5, 18, 23})
                EXPECT_EQ(column[far], 0.0f) << "column " << c << ", band " << far;
            ++loud;
        } else if (centre - 512 >= kToneEnd) {
            EXPECT_TRUE(std::ranges::all_of(column, [](float v) { return v == 0; }))
                << "column " << c;
            ++silent;
        }
    }
    // The counts prove that both branches really ran.
    EXPECT_EQ(loud, 47);
    EXPECT_EQ(silent, 47);
}

struct ReferenceCase {
    const char* name;
    AudioFileKind kind;
    int sampleRate;
    int channels;
    int64_t frames;
    int64_t columns;
    int64_t bands;
};

// Reads, padding, window, transform, band peaks, channel mean and the 60 dB
// mapping, cell by cell, against the direct computation.
TEST_F(LibrarySpectrumTest, EveryCellMatchesADirectComputation) {
    // The 700-frame and five-frame cases need zero padding, one column exercises the guarded
    // divisor, and 50 columns over 3000 frames give heavily overlapping blocks, about 61 frames
    // apart.
    const ReferenceCase cases[] = {
        {"stereo, the store's grid", kFloatWAV, 48000, 2, 2 * 48000 + 333, 96, 24},
        {"16-bit mono at 44.1 kHz", kPCM16WAV, 44100, 1, 50000, 40, 24},
        {"FLAC, three channels", kFLAC, 22050, 3, 30000, 17, 10},
        {"shorter than a block", kFloatWAV, 48000, 2, 700, 5, 24},
        {"five frames", kFloatWAV, 8000, 1, 5, 3, 24},
        {"one column", kFloatWAV, 48000, 2, 20000, 1, 24},
        {"two columns", kFloatWAV, 48000, 1, 20000, 2, 7},
        {"more columns than blocks", kFloatWAV, 48000, 1, 3000, 50, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Signal signal = richSignal(c.sampleRate, c.channels, c.frames);
        const std::string name = std::string(c.name) + "." + c.kind.container;
        const LibrarySpectrum spectrum = analyze(write(name, signal, c.kind), c.columns, c.bands);
        ASSERT_EQ(spectrum.columns, c.columns);
        ASSERT_EQ(spectrum.bands, c.bands);
        const auto expected = referenceSpectrum(signal, c.columns, c.bands);
        ASSERT_EQ(spectrum.energy.size(), expected.size());
        // One unit spans 60 dB, so the tolerance of 1e-4 is 0.006 dB. With 24 bands, index 50
        // reports as column 2, band 2.
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(spectrum.energy[i], expected[i], 1e-4)
                << "column " << i / c.bands << ", band " << i % c.bands;
        EXPECT_EQ(loudest(spectrum), 1.0f);
    }
}

TEST_F(LibrarySpectrumTest, StereoWithEqualChannelsEqualsMono) {
    const Signal mono = richSignal(48000, 1, 30000);
    Signal stereo{48000, 2, {}};
    for (const float sample : mono.samples)
        stereo.samples.insert(stereo.samples.end(), {sample, sample});
    // Averaging two equal powers is exact in binary floating point, so no tolerance is given.
    EXPECT_EQ(analyze(write("mono.wav", mono)).energy, analyze(write("stereo.wav", stereo)).energy);
}

// Silence, and sound so faint that its loudest cell is below 1e-12 (a sine of
// 1e-9 peaks near 7e-14), are all zeros; a little louder already fills the range.
TEST_F(LibrarySpectrumTest, SilenceAndNearSilenceAreAllZeros) {
    const Signal silence{48000, 2, std::vector<float>(2 * 20000, 0.0f)};
    // This needs the default float format: a 16-bit step is about 3e-5, so the faint sine would be
    // rounded away.
    const Signal faint{48000, 1, test::sine(20000, 1, 1000, 48000, 1e-9f)};
    // Power grows with the square of amplitude: a thousand times the faint sine peaks near 7e-8,
    // well above 1e-12.
    const Signal quiet{48000, 1, test::sine(20000, 1, 1000, 48000, 1e-6f)};
    for (const auto& [name, signal] : {std::pair{"silence.wav", silence}, {"faint.wav", faint}}) {
        const LibrarySpectrum spectrum = analyze(write(name, signal));
        EXPECT_EQ(spectrum.energy, std::vector<float>(96 * 24, 0.0f)) << name;
    }
    EXPECT_EQ(loudest(analyze(write("quiet.wav", quiet))), 1.0f);
}

// NaN and infinite samples read as silence, so the record stays within 0...1.
TEST_F(LibrarySpectrumTest, NonFiniteSamplesDoNotSpoilTheRecord) {
    Signal signal = richSignal(48000, 2, 20000);
    // The odd step alternates even and odd indices, so NaN lands on the first channel and infinity
    // on the second, several times in every block.
    for (int64_t i = 0; i < int64_t(signal.samples.size()); i += 97)
        signal.samples[i] = i % 2 ? std::numeric_limits<float>::infinity()
                                  : std::numeric_limits<float>::quiet_NaN();
    const LibrarySpectrum spectrum = analyze(write("nan.wav", signal));
    EXPECT_TRUE(spectrum.isUsable(96, 24));
    EXPECT_EQ(loudest(spectrum), 1.0f);
}

TEST_F(LibrarySpectrumTest, UnreadableFilesAndBadSizesGiveErrorsAndNoRecord) {
    const auto good = write("good.wav", richSignal(48000, 2, 5000));
    // (A float WAV from FFmpeg's muxer claims one frame even when it has none.)
    const auto empty = write("empty.wav", Signal{48000, 2, {}}, kPCM16WAV);
    test::writeFile(dir / "notes.wav", "These are the notes for tonight's set.\n");
    test::writeFile(dir / "zero.wav", "");
    std::string header = test::readFile(good).substr(0, 60);
    test::writeFile(dir / "header.wav", header);

    // The grid cases use a good file, so only the size can be at fault. The maximum times 2
    // overflows 64 bits, while 2^40 * 2^22 = 2^62 still fits, so an overflow check alone would not
    // reject it.
    const struct {
        std::filesystem::path path;
        int64_t columns;
        int64_t bands;
        Kind kind;
    } cases[] = {
        {dir / "missing.wav", 96, 24, Kind::unreadable},
        {dir / "notes.wav", 96, 24, Kind::unreadable},
        {dir / "zero.wav", 96, 24, Kind::unreadable},
        {dir.path(), 96, 24, Kind::unreadable},
        {empty, 96, 24, Kind::corruptFile},
        {good, 0, 24, Kind::corruptFile},
        {good, 96, 0, Kind::corruptFile},
        {good, -1, 24, Kind::corruptFile},
        {good, 96, std::numeric_limits<int64_t>::min(), Kind::corruptFile},
        {good, std::numeric_limits<int64_t>::max(), 2, Kind::corruptFile},
        {good, int64_t{1} << 40, int64_t{1} << 22, Kind::corruptFile}, // more than memory holds
    };
    for (const auto& c : cases) {
        auto spectrum = LibrarySpectrum::analyze(c.path, c.columns, c.bands);
        // Must stop here on success, since reading error() from a result that holds a value is
        // undefined.
        ASSERT_FALSE(spectrum) << c.path << " " << c.columns << " x " << c.bands;
        EXPECT_EQ(spectrum.error().kind, c.kind) << c.path << " " << c.columns << " x " << c.bands;
    }
    EXPECT_EQ(LibrarySpectrum::analyze(dir / "missing.wav", 96, 24).error().description(),
              "The file couldn't be read: No such file or directory");
}

// A file cut off after its header claims more audio than it holds: the
// missing frames read as silence, or the read fails; it never crashes.
TEST_F(LibrarySpectrumTest, TruncatedFilesGiveARecordInRangeOrAnError) {
    const std::string whole = test::readFile(write("whole.wav", richSignal(48000, 2, 48000)));
    // The cuts range from little more than a header to a loss of 3 bytes, less than one float
    // sample.
    for (const size_t keep : {size_t(100), size_t(2000), whole.size() / 3, whole.size() - 3}) {
        const auto path = dir / ("cut" + std::to_string(keep) + ".wav");
        test::writeFile(path, whole.substr(0, keep));
        auto spectrum = LibrarySpectrum::analyze(path, 96, 24);
        if (spectrum) {
            EXPECT_TRUE(spectrum->isUsable(96, 24)) << keep;
        }
    }
}

TEST_F(LibrarySpectrumTest, ConcurrentAnalysesAgreeWithASerialOne) {
    const auto path = write("shared.wav", richSignal(48000, 2, 48000));
    const LibrarySpectrum serial = analyze(path);
    // Sized before the threads start, so each writes its own element without a lock. A slot left
    // untouched would hold a default record and differ from the serial one.
    std::vector<std::expected<LibrarySpectrum, LibrarySpectrumError>> results(4);
    {
        // The inner scope ends by joining the threads, so the results are complete before they are
        // read.
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&] { result = LibrarySpectrum::analyze(path, 96, 24); });
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->energy, serial.energy);
    }
}

TEST(LibrarySpectrumJSON, RoundTripsWithTheThreeKeys) {
    const LibrarySpectrum spectrum{
        .columns = 2, .bands = 3, .energy = {0, 0.1f, 1, 0.333333f, 1e-7f, 0.5f}};
    const nlohmann::json j = spectrum;
    // Compares values, not text, so key order is irrelevant. The long decimals are the floats
    // widened to double, as with 0.1f.
    EXPECT_EQ(
        j, nlohmann::json::parse(R"({"bands":3,"columns":2,"energy":[0.0,0.10000000149011612,1.0,)"
                                 R"(0.33333298563957214,1.0000000116860974e-07,0.5]})"));
    EXPECT_EQ(nlohmann::json::parse(j.dump()).get<LibrarySpectrum>(), spectrum);

    // Written elsewhere, with other keys and plainer numbers.
    const auto decoded =
        nlohmann::json::parse(R"({"version": 1, "energy": [0.25, 1, 0], "bands": 1, "columns": 3})")
            .get<LibrarySpectrum>();
    EXPECT_EQ(decoded, (LibrarySpectrum{.columns = 3, .bands = 1, .energy = {0.25f, 1, 0}}));
}

TEST(LibrarySpectrumJSON, MissingKeysAndWrongTypesFailToDecode) {
    // Conversions must not bend a value to fit: 96.5 is not a whole number, 1e39 exceeds the
    // largest float (about 3.4e38) and 1e30 exceeds 64 bits.
    const char* cases[] = {
        R"({"bands": 24, "energy": []})",
        R"({"columns": 96, "energy": []})",
        R"({"columns": 96, "bands": 24})",
        R"({"columns": "96", "bands": 24, "energy": []})",
        R"({"columns": 96.5, "bands": 24, "energy": []})",
        R"({"columns": 96, "bands": null, "energy": []})",
        R"({"columns": 96, "bands": 24, "energy": {}})",
        R"({"columns": 96, "bands": 24, "energy": [0.5, "1"]})",
        R"({"columns": 96, "bands": 24, "energy": [0.5, null]})",
        R"({"columns": 96, "bands": 24, "energy": [1e39]})",
        R"({"columns": 1e30, "bands": 24, "energy": []})",
        R"([96, 24, []])",
        R"("fft")",
    };
    for (const char* text : cases) {
        // Parsed outside EXPECT_THROW, because a syntax error is also a json::exception and would
        // pass for a decoding failure.
        const auto j = nlohmann::json::parse(text);
        EXPECT_THROW(j.get<LibrarySpectrum>(), nlohmann::json::exception) << text;
    }
}

// The rule a reader applies to a stored spectrum before trusting it.
TEST(LibrarySpectrum, OnlyAWholeGridOfTheExpectedSizeWithValuesInRangeIsUsable) {
    const LibrarySpectrum good{
        .columns = 96, .bands = 24, .energy = std::vector<float>(2304, 0.5f)};
    EXPECT_TRUE(good.isUsable(96, 24));
    EXPECT_FALSE(good.isUsable(95, 24));
    EXPECT_FALSE(good.isUsable(96, 23));

    // Applies one change to a fresh copy, so each expectation below tests a single reason for
    // refusal.
    const auto with = [&](auto change) {
        LibrarySpectrum spectrum = good;
        change(spectrum);
        return spectrum.isUsable(96, 24);
    };
    EXPECT_FALSE(with([](LibrarySpectrum& s) { s.columns = 95; }));
    EXPECT_FALSE(with([](LibrarySpectrum& s) { s.energy.pop_back(); }));
    EXPECT_FALSE(with([](LibrarySpectrum& s) { s.energy.push_back(0); }));
    EXPECT_FALSE(with([](LibrarySpectrum& s) { s.energy[7] = 1.5f; }));
    EXPECT_FALSE(with([](LibrarySpectrum& s) { s.energy[7] = -0.001f; }));
    // NaN is neither below 0 nor above 1, so a check that only looks for values outside the range
    // would miss it.
    EXPECT_FALSE(with([](LibrarySpectrum& s) { s.energy[7] = std::nanf(""); }));
    EXPECT_FALSE(
        with([](LibrarySpectrum& s) { s.energy[7] = std::numeric_limits<float>::infinity(); }));
    // Both ends of the range are allowed.
    EXPECT_TRUE(with([](LibrarySpectrum& s) { s.energy.front() = 0, s.energy.back() = 1; }));
}

} // namespace
} // namespace kr
