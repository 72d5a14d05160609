/*
 * Checks WAV export from the save request to the bytes on disk. The fixture loads a constant
 * sample, exportToFile() asks the panel for a path, and the stored answer is then called by hand,
 * which writes the file and prints a line to stdout. Keeping request and answer apart lets a test
 * change the state in between. Results are read back as raw header fields, as a parsed WAV or
 * through the import decoder.
 */
#include "Audio/AudioImportDecoder.h"
#include "Audio/TapeBuffer.h"
#include "Kerfin/KerfinState.h"
#include "Kerfin/KerfinWavWriter.h"
#include "State/FilePanels.h"
#include "support/TempDir.h"
#include "support/WAVFile.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kr {
namespace {

namespace fs = std::filesystem;

// Copies in host byte order, so it matches WAV's little-endian fields only on a little-endian
// machine. The caller must make sure that offset + 4 stays within the bytes.
uint32_t field32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// A save panel the test answers by hand.
class AnsweringPanels final : public FilePanels {
public:
    void saveWAVFile(const std::string& suggestedName, Completion done) override {
        suggested = suggestedName;
        pending = std::move(done);
    }
    void chooseFolder(const std::string&, Completion) override { FAIL() << "no folders here"; }
    void chooseFile(Completion) override { FAIL() << "no files here"; }

    std::string suggested;
    // Stays set after it has been called, so a check that no panel opened has to come before the
    // first answer in a test.
    Completion pending;
};

class KerfinExportTest : public ::testing::Test {
protected:
    // Normalizing is off so that written levels follow from the loaded value alone. The state
    // points at panels, which is declared before it and therefore destroyed after it.
    KerfinExportTest() {
        state.normalizeInput = false;
        state.filePanels = &panels;
    }
    void loadConstant(float value, int64_t frames) {
        TapeBuffer tape(48000, TapeBuffer::Frames{frames});
        for (int64_t i = 0; i < tape.count(); ++i)
            tape.setSample(i, value);
        state.load(tape, 0, frames, 1, 8);
    }
    // Opens the panel, answers it and returns what the answer printed; nullopt stands for a
    // dismissed panel. The write must finish inside the call, because the capture ends right after
    // it. EXPECT with an early return is used since ASSERT macros need a void function.
    std::string exportAnswering(std::optional<fs::path> url) {
        state.exportToFile();
        EXPECT_TRUE(panels.pending);
        if (!panels.pending) return {};
        ::testing::internal::CaptureStdout();
        panels.pending(std::move(url));
        return ::testing::internal::GetCapturedStdout();
    }

    test::TempDir dir;
    AnsweringPanels panels;
    KerfinState state;
};

TEST_F(KerfinExportTest, WritesTheLoadedLengthAsSixteenBitStereo) {
    loadConstant(0.25f, 48000);
    EXPECT_EQ(exportAnswering(dir / "take.wav"), "Kerfin export wrote 48000 samples to take.wav\n");
    EXPECT_EQ(panels.suggested, "Kerfin-export.wav");
    const std::string bytes = test::readFile(dir / "take.wav");
    // 48000 frames × 2 channels × 2 bytes = 192000 bytes of data, plus a 44-byte header. The RIFF
    // size field leaves out its own first 8 bytes: 192036.
    ASSERT_EQ(bytes.size(), 192044u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(field32(bytes, 4), 192036u);
    EXPECT_EQ(field32(bytes, 24), 48000u);
    // Byte rate and data size are equal here only because the take lasts exactly one second.
    EXPECT_EQ(field32(bytes, 28), 192000u);
    EXPECT_EQ(field32(bytes, 40), 192000u);
    const test::WAVFile wav = test::parseWAV(bytes);
    EXPECT_EQ(wav.formatTag, 1);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_EQ(wav.frames(), 48000);

    const auto decoded = AudioImportDecoder::decode(dir / "take.wav", 48000, 0, std::nullopt, 10);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frameLength(), 48000);
    EXPECT_NEAR(decoded->channel(1)[1000], 0.25f, 1e-4);
}

TEST(KerfinWavWriterTest, SamplesAreSoftClippedAndTruncated) {
    KerfinBuffer buffer(44100.9, 3);
    buffer.setFrame(0, {0.5f, -0.5f});
    buffer.setFrame(1, {1.0f, -1.0f});
    buffer.setFrame(2, {1.5f, -2.0f});
    const test::WAVFile wav = test::parseWAV(kerfinWavBytes(buffer, 5)); // 2 frames past the end
    EXPECT_EQ(wav.sampleRate, 44100u);
    ASSERT_EQ(wav.frames(), 5);
    // Scaled by 32767 and cut toward zero: 0.5 gives 16383.5, so 16383, and -0.5 gives -16383,
    // where rounding down would give -16384. 1.0 is bent to about 0.91667, so 30036. The last four
    // values are the two silent frames past the end.
    const float expected[] = {16383, -16383, 30036, -30036, 32767, -32767, 0, 0, 0, 0};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(wav.sample(i), expected[i]) << i;
}

TEST_F(KerfinExportTest, NothingWithoutMaterialAPanelOrAConfirmation) {
    state.exportToFile();
    EXPECT_FALSE(panels.pending); // nothing loaded

    loadConstant(0.25f, 100);
    state.filePanels = nullptr;
    state.exportToFile();
    EXPECT_FALSE(panels.pending);

    state.filePanels = &panels;
    EXPECT_EQ(exportAnswering(std::nullopt), "");
    // A dismissed panel must not leave even a temporary file behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(KerfinExportTest, TheBufferAtOpeningWithTheLengthAtConfirmation) {
    loadConstant(0.25f, 1000);
    state.exportToFile();
    // With no engine, a replaced buffer is dropped as soon as nobody holds it, so the pending
    // answer has to keep the first one alive itself.
    loadConstant(0.5f, 400); // a new sample while the panel is open
    ::testing::internal::CaptureStdout();
    panels.pending(dir / "late.wav");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Kerfin export wrote 400 samples to late.wav\n");
    const test::WAVFile wav = test::parseWAV(test::readFile(dir / "late.wav"));
    EXPECT_EQ(wav.frames(), 400);
    EXPECT_EQ(wav.sample(0), 8191); // 0.25, the buffer the panel opened on
}

TEST_F(KerfinExportTest, AFailedWriteLeavesWhatWasThere) {
    loadConstant(0.25f, 100);
    // A folder where the file should go: the rename over it fails, for root too.
    fs::create_directory(dir / "taken.wav");
    // Gives the folder content, so the last check can tell that it was neither replaced nor
    // emptied.
    test::writeFile(dir / "taken.wav" / "inside", "old");
    EXPECT_THAT(exportAnswering(dir / "taken.wav"),
                ::testing::StartsWith("Kerfin export failed: "));
    EXPECT_EQ(test::readFile(dir / "taken.wav" / "inside"), "old");
}

TEST_F(KerfinExportTest, AReadOnlyFolderKeepsItsFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    loadConstant(0.25f, 100);
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    test::writeFile(locked / "old.wav", "old");
    // Takes away write access to the folder but not to old.wav. Overwriting the file in place
    // would still work and lose "old"; creating a new file beside it is refused.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THAT(exportAnswering(locked / "old.wav"),
                ::testing::StartsWith("Kerfin export failed: "));
    // Restored before the fixture goes away, since entries in a folder without write access cannot
    // be deleted.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(test::readFile(locked / "old.wav"), "old");
}

} // namespace
} // namespace kr
