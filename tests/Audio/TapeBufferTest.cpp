#include "Audio/TapeBuffer.h"

#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kr {
namespace {

using test::TempDir;
using test::writeFile;

std::string rawImage(const std::vector<float>& samples) {
    std::string bytes(samples.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<float> contents(const TapeBuffer& tape) {
    std::vector<float> samples(static_cast<size_t>(tape.count()));
    tape.readSamples(0, samples);
    return samples;
}

TEST(TapeBuffer, LengthIsTheTruncatedFrameCountAndStartsSilent) {
    TapeBuffer tape(44100, 0.50001);
    EXPECT_EQ(tape.length(), 22050);
    EXPECT_EQ(tape.count(), 44100);
    EXPECT_EQ(tape.channels(), 2);
    EXPECT_EQ(tape.sampleRate(), 44100);
    EXPECT_EQ(tape.writeEnd(), 0);
    for (float sample : contents(tape))
        ASSERT_EQ(sample, 0.0f);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double seconds : {0.0, -1.0, nan, inf, 1e300}) {
        EXPECT_EQ(TapeBuffer(48000, seconds).length(), 0) << seconds;
    }
}

TEST(TapeBuffer, FrameCountGivesExactlyThatLength) {
    // 27 ÷ 48,000 seconds times 48,000 comes back as 26.99…, a frame short.
    EXPECT_EQ(TapeBuffer(48000, 27.0 / 48000).length(), 26);
    const TapeBuffer tape(48000, TapeBuffer::Frames{27});
    EXPECT_EQ(tape.length(), 27);
    EXPECT_EQ(tape.count(), 54);
    EXPECT_EQ(tape.sampleRate(), 48000);
    EXPECT_EQ(tape.writeEnd(), 0);
    for (float sample : contents(tape))
        ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(TapeBuffer(48000, TapeBuffer::Frames{-5}).length(), 0);
}

TEST(TapeBuffer, ClearSilencesSamplesAndWriteEnd) {
    TapeBuffer tape(100, 1);
    tape.writeSamples(10, std::vector<float>{0.5f, -0.5f, 1.0f});
    tape.setWriteEnd(7);
    EXPECT_EQ(tape.sample(11), -0.5f);
    EXPECT_EQ(tape.buffer()[12], 1.0f);
    tape.clear();
    EXPECT_EQ(tape.writeEnd(), 0);
    for (float sample : contents(tape))
        ASSERT_EQ(sample, 0.0f);
}

// A mark outlives reads and writeEnd changes and no write of the samples,
// not even of a zero; only a fresh or cleared tape counts as silent.
TEST(TapeBuffer, EveryWriteOfTheSamplesTakesTheMarkAway) {
    struct Write {
        const char* name;
        std::function<void(TapeBuffer&)> write;
    };
    const std::vector<Write> writes = {
        {"setSample", [](TapeBuffer& t) { t.setSample(7, 0.5f); }},
        {"setSample of a zero", [](TapeBuffer& t) { t.setSample(7, 0.0f); }},
        {"writeSamples",
         [](TapeBuffer& t) {
             t.writeSamples(3, std::vector<float>{1, 2});
         }},
        {"writableBuffer", [](TapeBuffer& t) { t.writableBuffer()[5] = 0.25f; }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        TapeBuffer tape(100, 1);
        EXPECT_TRUE(tape.isSilent());
        const uint64_t mark = tape.markSamples();
        std::vector<float> view(8);
        tape.readSamples(0, view);
        EXPECT_EQ(tape.sample(3) + tape.buffer()[4], 0.0f);
        tape.setWriteEnd(40);
        EXPECT_EQ(tape.markSamples(), mark);
        EXPECT_TRUE(tape.holdsMark(mark));

        w.write(tape);
        EXPECT_FALSE(tape.holdsMark(mark));
        EXPECT_FALSE(tape.isSilent());
        const uint64_t next = tape.markSamples();
        EXPECT_NE(next, mark);
        EXPECT_TRUE(tape.holdsMark(next));

        tape.clear();
        EXPECT_TRUE(tape.isSilent());
        EXPECT_FALSE(tape.holdsMark(next));
    }
}

class TapeFile : public ::testing::Test {
protected:
    // A tape holding a recognisable pattern, to show that a failed load leaves it.
    std::unique_ptr<TapeBuffer> patterned(int64_t frames) {
        auto tape = std::make_unique<TapeBuffer>(frames, 1);
        for (int64_t i = 0; i < tape->count(); ++i)
            tape->setSample(i, 0.25f);
        tape->setWriteEnd(3);
        return tape;
    }

    std::string load(TapeBuffer& tape, const std::string& bytes, std::optional<int64_t> recorded,
                     bool expectLoaded) {
        writeFile(file, bytes);
        testing::internal::CaptureStdout();
        EXPECT_EQ(tape.loadFromFile(file, recorded), expectLoaded);
        return testing::internal::GetCapturedStdout();
    }

    TempDir dir;
    std::filesystem::path file = dir / "session.tape";
};

TEST_F(TapeFile, RejectsAFileOfTheWrongSizeAndKeepsTheTape) {
    auto owned = patterned(1000);
    TapeBuffer& tape = *owned;
    const auto before = contents(tape);
    const std::vector<float> oneShort(1999, 1.0f);
    EXPECT_EQ(load(tape, rawImage(oneShort), std::nullopt, false),
              "Warning: tape file size mismatch (got 7996, expected 8000)\n");
    // A larger file is refused before it is read, with its name and size.
    EXPECT_EQ(load(tape, rawImage(std::vector<float>(2001, 1.0f)), 5, false),
              "Warning: failed to load tape: cannot read " + file.string() +
                  ": it holds 8004 bytes, more than the 8000 it can hold\n");
    EXPECT_EQ(load(tape, "", 5, false),
              "Warning: tape file size mismatch (got 0, expected 8000)\n");
    EXPECT_EQ(contents(tape), before);
    EXPECT_EQ(tape.writeEnd(), 3);
}

TEST_F(TapeFile, ReportsAFileThatCannotBeRead) {
    auto owned = patterned(10);
    TapeBuffer& tape = *owned;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tape.loadFromFile(dir / "missing.tape", std::nullopt));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Warning: failed to load tape: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("missing.tape"), std::string::npos);
    EXPECT_EQ(tape.sample(0), 0.25f);
    EXPECT_EQ(tape.writeEnd(), 3);
}

// The loaded file holds the samples until they change; a file of zeros
// leaves a silent tape.
TEST_F(TapeFile, ALoadedFileIsNotedAsHoldingTheSamplesUntilTheyChange) {
    for (const float value : {0.5f, 0.0f, -0.0f}) {
        SCOPED_TRACE(value);
        TapeBuffer tape(100, 1);
        EXPECT_EQ(load(tape, rawImage(std::vector<float>(200, value)), 3, true), "");
        const auto saved = tape.savedFile();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->path, file);
        EXPECT_EQ(saved->identity, FileIdentity::of(file));
        EXPECT_TRUE(tape.holdsMark(saved->mark));
        EXPECT_EQ(tape.isSilent(), std::bit_cast<uint32_t>(value) == 0);
        tape.setSample(0, value);
        EXPECT_FALSE(tape.savedFile());
    }
}

TEST_F(TapeFile, RecordedLengthIsClampedToTheTape) {
    TapeBuffer tape(48000, 60);
    ASSERT_EQ(tape.length(), 2'880'000);
    std::vector<float> samples(static_cast<size_t>(tape.count()), 0.0f);
    samples[2 * 1234] = 0.75f;
    const std::string image = rawImage(samples);
    struct Case {
        std::optional<int64_t> recorded;
        int64_t writeEnd;
    };
    for (const Case& c :
         {Case{10'000'000, 2'880'000}, Case{-5, 0}, Case{4567, 4567}, Case{std::nullopt, 1235}}) {
        EXPECT_EQ(load(tape, image, c.recorded, true), "");
        EXPECT_EQ(tape.writeEnd(), c.writeEnd);
    }
    EXPECT_EQ(contents(tape), samples);
}

TEST_F(TapeFile, WithoutRecordedLengthScansBackForTheLastNonSilentFrame) {
    const float negativeZero = -0.0f;
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, float>> samples;
        int64_t writeEnd;
    };
    const Case cases[] = {
        {"silent", {}, 0},
        {"right channel of frame 999", {{10, 1.0f}, {2 * 999 + 1, -0.1f}}, 1000},
        {"left channel of the last frame", {{2 * 1999, 1e-30f}}, 2000},
        {"negative zero is silent", {{20, 0.5f}, {2 * 1500, negativeZero}}, 11},
    };
    for (const auto& c : cases) {
        auto owned = patterned(2000);
        TapeBuffer& tape = *owned;
        std::vector<float> samples(4000, 0.0f);
        for (auto [index, value] : c.samples)
            samples[index] = value;
        EXPECT_EQ(load(tape, rawImage(samples), std::nullopt, true), "") << c.name;
        EXPECT_EQ(tape.writeEnd(), c.writeEnd) << c.name;
    }
}

// A file's holes read as the zeros they hold, wherever they lie, also into a
// tape that held sound: the rest comes back exactly.
TEST_F(TapeFile, HolesLoadAsTheZerosTheyHoldWhereverTheyLie) {
    struct Case {
        const char* name;
        size_t soundFrom;
        size_t soundEnd;
        std::pair<off_t, off_t> hole;
        int64_t writeEnd;
    };
    const Case cases[] = {
        {"a hole punched into the middle of a take", 0, 3000, {4096, 8192}, 1500},
        {"only the last sample, the rest a hole", 3999, 4000, {0, 12288}, 2000},
        {"nothing but a hole", 0, 0, {0, 16000}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(4000, 0.0f);
        for (size_t i = c.soundFrom; i < c.soundEnd; ++i)
            samples[i] = 0.5f + static_cast<float>(i);
        writeFile(file, rawImage(samples));
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, c.hole.first,
                              c.hole.second - c.hole.first),
                  0);
        ::close(fd);
        std::fill(samples.begin() + c.hole.first / 4, samples.begin() + c.hole.second / 4, 0.0f);

        auto tape = patterned(2000);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(tape->loadFromFile(file, std::nullopt));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(contents(*tape), samples);
        EXPECT_EQ(tape->writeEnd(), c.writeEnd);
        EXPECT_EQ(tape->isSilent(), c.writeEnd == 0);
    }
}

// Run under ThreadSanitizer: the render writes while a reader draws, without locks.
TEST(TapeBuffer, ReadersSeeWholeSamplesWhileTheRenderWrites) {
    TapeBuffer tape(1000, 1);
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int pass = 1; pass <= 200; ++pass) {
            for (int64_t i = 0; i < tape.count(); ++i)
                tape.setSample(i, float(pass));
            tape.setWriteEnd(pass);
        }
        done = true;
    });
    std::vector<float> view(64);
    while (!done) {
        tape.readSamples(100, view);
        for (float sample : view)
            ASSERT_EQ(sample, std::floor(sample));
        ASSERT_LE(tape.writeEnd(), 200);
    }
    render.join();
    EXPECT_EQ(tape.sample(tape.count() - 1), 200.0f);
}

} // namespace
} // namespace kr
