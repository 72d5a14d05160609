// The command-line harness as a developer runs it: the korvalin binary with
// its home, configuration and working folders in a temporary folder, and no
// display.

#include "KorvalinMode/KRPalette.h"
#include "KorvalinMode/KRWave.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;

// A status of −1 stands for a run that crashed, which no expected exit code here equals.
struct Outcome {
    int status = -1;
    std::string output;
};

// The line break is dropped, and one at the very end adds no empty line, so the count equals the
// lines printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// Each test gets its own folder tree, calls run() with the arguments under test, and judges the
// exit code, the standard output and the files left in work().
class KRSnapshotHarnessTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps a reference to argc and the argv pointer, so both must live as
        // long as it does; hence static. The application is made only if none exists yet and is
        // left for the whole process.
        static int argc = 1;
        static char name[] = "test_KorvalinHarness";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    KRSnapshotHarnessTest() {
        // Both must exist before run(): the process is started inside work(), and relative paths
        // in the arguments are resolved there.
        fs::create_directories(config());
        fs::create_directories(work());
    }

    fs::path config() const { return folder / "config"; }
    fs::path work() const { return folder / "work"; }
    fs::path suiteFolder() const { return config() / "Korvalin"; }

    Outcome run(const QStringList& arguments) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child inherits everything else, so these are taken out to keep the outcome the same
        // on a desktop and on a machine without one.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        environment.insert("HOME", QString::fromStdString(folder.path().string()));
        // Set as well as HOME because an inherited XDG_CONFIG_HOME would win over it and lead the
        // run to the developer's own settings.
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(config().string()));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(work().string()));
        process.start(test::korvalinExecutable(), arguments);
        // The test's own timeout ends a harness that never finishes.
        process.waitForFinished(-1);
        // Only standard output is returned. Messages on standard error stay out of it, so the
        // tests can compare the output in full.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString()};
    }

    // The image the run wrote, checked to exist.
    static QImage image(const fs::path& file) {
        // A missing file is reported here, but the caller still gets a null image; the size checks
        // then fail on it.
        EXPECT_TRUE(fs::exists(file)) << file;
        return QImage(QString::fromStdString(file.string()));
    }

    test::TempDir folder;
};

TEST_F(KRSnapshotHarnessTest, WakeTestReportsTheTrailOfAMovingCursor) {
    // The snapshot flag is passed too, to show that the wake test takes precedence and no image is
    // written.
    const Outcome wake = run({"--wake-test", "--snapshot", "x.png"});
    EXPECT_EQ(wake.status, 0);
    // The text is compared whole, so a change to the physics, the sampled columns or the number
    // format shows up here. Energy (e) and drag (d) grow toward the head, and the maxima on the
    // last line are those at offset 0.
    EXPECT_EQ(wake.output,
              "wake-test head col 50: -40:e0.00/d0.00  -35:e0.11/d0.18  -30:e0.13/d0.19  "
              "-25:e0.15/d0.21  -20:e0.18/d0.23  -15:e0.21/d0.25  -10:e0.24/d0.26  "
              "-5:e0.28/d0.29  0:e0.33/d0.31\n"
              "max energy 0.33, max drag 0.31\n");
    EXPECT_FALSE(fs::exists(work() / "x.png")) << "only the wake test runs";
}

TEST_F(KRSnapshotHarnessTest, LoopTestShowsEachRangeBesideItsExpectation) {
    const Outcome loop = run({"--loop-test"});
    EXPECT_EQ(loop.status, 0);
    const std::vector<std::string> printed = lines(loop.output);
    // Fatal, since the loop below indexes three lines.
    ASSERT_EQ(printed.size(), 3u) << loop.output;
    const char* labels[] = {
        "sketch (rec, fwd):   ", "listening (no rec):  ", "sketch (rec, rev):   "};
    const char* ranges[] = {"[48000, 150000) active=true", "[48000, 96000) active=true",
                            "[20000, 96000) active=true"};
    // The range stands twice in the line, once as computed and once as the harness's own
    // expectation. Both are held against the same text, so neither can drift alone.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(printed[i], std::string(labels[i]) + ranges[i] + "   expect " + ranges[i]);
}

TEST_F(KRSnapshotHarnessTest, ArchiveTestFilesTheSessionAndClearsTheLooper) {
    // The target exists beforehand here; the failing case below uses one that cannot be made.
    fs::create_directory(work() / "archive");
    const Outcome archive = run({"--archive-test", "archive"});
    EXPECT_EQ(archive.status, 0);
    std::vector<std::string> printed = lines(archive.output);
    // The export's own lines come first.
    std::erase_if(printed, [](const std::string& line) { return line.starts_with("Exported "); });
    // Seven lines: the phase, the session folder, its four files and the state afterwards.
    ASSERT_EQ(printed.size(), 7u) << archive.output;

    std::smatch found;
    // The stamp differs from run to run, so it is captured from the first line and used to build
    // the folder and file names expected below. The match holds iterators into printed[0], which
    // must not change until the stamp is copied out.
    ASSERT_TRUE(std::regex_match(printed[0], found,
                                 std::regex(R"re(archive-test phase: saved\("SESSION (.+)"\))re")))
        << printed[0];
    const std::string stamp = found[1];
    const std::string session = "Session " + stamp;
    EXPECT_TRUE(printed[1].starts_with("  " + session + "  ") && printed[1].ends_with(" B"))
        << printed[1];
    const std::string files[] = {session + "/" + stamp + " MIX.wav",
                                 session + "/" + stamp + " T1A.wav",
                                 session + "/" + stamp + " T2A.wav", session + "/session.json"};
    // The listing has a fixed order, and each printed size must equal the file's size on disk.
    for (size_t i = 0; i < 4; ++i) {
        const fs::path file = work() / "archive" / files[i];
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(printed[2 + i],
                  "  " + files[i] + "  " + std::to_string(fs::file_size(file)) + " B");
    }
    // Filing empties the looper: one track is left, with nothing written on it, the loop is off
    // and the second track is gone.
    EXPECT_EQ(printed[6],
              "after: tracks=1 playing=false loop=false head=0 t1A.writeEnd=0 t2A=gone");
}

TEST_F(KRSnapshotHarnessTest, AnArchiveThatCannotBeWrittenKeepsTheSessionAndFails) {
    // With a plain file at F, the folder F/sub cannot be created, whatever the user's permissions.
    test::writeFile(work() / "F", "a file, not a folder\n");
    const Outcome archive = run({"--archive-test", "F/sub"});
    EXPECT_EQ(archive.status, 1);
    // Nothing is cleared after a failure: both tracks, the loop and the 96,000 written frames are
    // still there, the reverse of the state after a successful archive.
    EXPECT_EQ(archive.output,
              "archive-test phase: failed(\"SAVE FAILED \u2014 SESSION KEPT\")\n"
              "after: tracks=2 playing=false loop=true head=0 t1A.writeEnd=96000 t2A=kept\n");
}

// The stage is 1,100 × 380 points at 2 pixels a point: the header 34 points
// high, then the stage from x = 8, its tape area from x = 8 + 40.
TEST_F(KRSnapshotHarnessTest, StageImageShowsTheStagedLooper) {
    const Outcome plain = run({"--snapshot", "stage.png"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output, "snapshot: wrote " + (work() / "stage.png").string() + "\n");
    const QImage stage = image(work() / "stage.png");
    // 1,100 × 2 by 380 × 2 pixels. Fatal, because the probes below need an image of this size.
    ASSERT_EQ(stage.size(), QSize(2200, 760));
    // The left input meter at 0.4.
    EXPECT_EQ(stage.pixelColor(2 * 10, 2 * 200).rgb(),
              KRWave::meterColor(KRPalette::meterIn, 0.4f).rgb());

    // "--archive-test" at the end is passed over.
    EXPECT_EQ(run({"--recording", "--snapshot", "recording.png", "--archive-test"}).status, 0);
    // The flags come in the other order than in the run above, so their order must not matter.
    EXPECT_EQ(run({"--snapshot", "merging.png", "--merging"}).status, 0);
    const QImage recording = image(work() / "recording.png");
    const QImage merging = image(work() / "merging.png");

    // The active second lane's gutter, green while playing, red while recording.
    const QColor playing = stage.pixelColor(2 * 38, 2 * (34 + 195));
    // Channels are compared with a margin instead of an exact colour, so the shade may be tuned as
    // long as green leads. The probe at x = 38 lies in the gutter, between 8 and 48.
    EXPECT_GT(playing.green(), playing.red() + 10);
    const QColor recorded = recording.pixelColor(2 * 38, 2 * (34 + 195));
    EXPECT_GT(recorded.red(), recorded.green() + 10);
    // The merge lights a bar in the first lane's blue over the tape area.
    const QColor bar = merging.pixelColor(2 * 300, 2 * 34 + 1);
    // The same pixel without the merge is the baseline: row 2 × 34 + 1 = 69 is the second pixel
    // row below the header. The bar must add blue to it and also be clearly more blue than red, so
    // a merely brighter pixel does not pass.
    const QColor noBar = stage.pixelColor(2 * 300, 2 * 34 + 1);
    EXPECT_GT(bar.blue(), noBar.blue() + 40);
    EXPECT_GT(bar.blue(), bar.red() + 40);
}

TEST_F(KRSnapshotHarnessTest, PanelsImageLeavesNoSuiteBehind) {
    const Outcome panels =
        run({"--snapshot", "panels.png", "--recording", "--panels", "--merging"});
    EXPECT_EQ(panels.status, 0);
    EXPECT_EQ(panels.output, "snapshot: wrote " + (work() / "panels.png").string() + "\n");
    EXPECT_EQ(image(work() / "panels.png").size(), QSize(2900, 1240));
    // With an error code the iterator does not throw if the folder was never made; it equals the
    // end, the loop runs zero times and the test passes, since nothing was left behind.
    std::error_code unreadable;
    for (const auto& entry : fs::directory_iterator(suiteFolder(), unreadable)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("korvalin.brand.snapshot."))
            << entry.path();
    }
}

TEST_F(KRSnapshotHarnessTest, AnUnwritableTargetFailsWithItsReason) {
    // Both the stage image and the panels image must report a failed write in the same way.
    for (const char* flag : {"--recording", "--panels"}) {
        const Outcome missing = run({"--snapshot", "missing/x.png", flag});
        EXPECT_EQ(missing.status, 1) << flag;
        // One line that starts with the prefix but does not claim success; the wording of the
        // reason is left open.
        EXPECT_TRUE(missing.output.starts_with("snapshot: ")) << missing.output;
        EXPECT_FALSE(missing.output.starts_with("snapshot: wrote")) << missing.output;
        EXPECT_EQ(lines(missing.output).size(), 1u) << missing.output;
    }
    // The missing folder must not be created on the way to failing.
    EXPECT_FALSE(fs::exists(work() / "missing"));
}

} // namespace
} // namespace kr
