/*
 * Checks how command-line arguments choose a snapshot or test job, and when such a job switches Qt
 * to its offscreen platform. The first test compares the parsed job with a table of argument
 * lists. The second sets the display variables for one call at a time and reads back the platform
 * variable that the call leaves.
 */
#include "KorvalinMode/KRSnapshot.h"

#include "support/ScopedEnv.h"

#include <QByteArray>
#include <QtGlobal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;
using Job = KRSnapshot::Job;
using Kind = Job::Kind;

TEST(KRSnapshotTest, WholeArgumentsPickTheJobInOrder) {
    const fs::path here = fs::current_path();
    struct Row {
        std::vector<std::string> arguments;
        std::optional<Job> job;
    };
    // Relative paths are expected under the current directory, absolute ones unchanged. An option
    // that lacks its path asks for nothing, so a trailing "--archive-test" leaves the stage
    // snapshot in force. Recording and merging mark only a stage job; with "--panels" they are
    // dropped.
    const Row rows[] = {
        {{}, std::nullopt},
        {{"korvalin"}, std::nullopt},
        {{"korvalin", "--verbose", "-snapshot", "--snapshotx", "x.png"}, std::nullopt},
        {{"korvalin", "--snapshot"}, std::nullopt},
        // The checks win wherever they stand, a path value included.
        {{"korvalin", "--snapshot", "x.png", "--wake-test"}, Job{.kind = Kind::wakeTest}},
        {{"korvalin", "--archive-test", "--loop-test"}, Job{.kind = Kind::loopTest}},
        {{"korvalin", "--archive-test", "out", "--snapshot", "x.png"},
         Job{.kind = Kind::archiveTest, .path = here / "out"}},
        {{"korvalin", "--snapshot", "/tmp/x.png", "--archive-test"},
         Job{.kind = Kind::stage, .path = "/tmp/x.png"}},
        {{"korvalin", "--recording", "--snapshot", "shots/x.png", "--merging"},
         Job{.kind = Kind::stage,
             .path = here / "shots/x.png",
             .recording = true,
             .merging = true}},
        {{"korvalin", "--snapshot", "p.png", "--panels", "--recording", "--merging"},
         Job{.kind = Kind::panels, .path = here / "p.png"}},
        // The first "--snapshot" names the file.
        {{"korvalin", "--snapshot", "a.png", "--snapshot", "b.png"},
         Job{.kind = Kind::stage, .path = here / "a.png"}},
    };
    for (const Row& row : rows) {
        std::string line;
        for (const std::string& argument : row.arguments)
            line += argument + " ";
        EXPECT_EQ(KRSnapshot::requestedJob(row.arguments), row.job) << line;
    }
}

TEST(KRSnapshotTest, AJobWithoutADisplayRunsOffscreen) {
    const auto platformAfter = [](std::vector<const char*> arguments, const char* display,
                                  const char* wayland) {
        // The three variables are set for this call only. The result is copied into the returned
        // string before the ScopedEnv objects go out of scope, so it shows what the call chose.
        test::ScopedEnv platform("QT_QPA_PLATFORM", "");
        test::ScopedEnv x("DISPLAY", display);
        test::ScopedEnv w("WAYLAND_DISPLAY", wayland);
        KRSnapshot::chooseOffscreenPlatform(static_cast<int>(arguments.size()),
                                            const_cast<char**>(arguments.data()));
        return qgetenv("QT_QPA_PLATFORM").toStdString();
    };
    EXPECT_EQ(platformAfter({"korvalin", "--loop-test"}, "", ""), "offscreen");
    EXPECT_EQ(platformAfter({"korvalin", "--loop-test"}, ":0", ""), "");
    EXPECT_EQ(platformAfter({"korvalin", "--loop-test"}, "", "wayland-0"), "");
    // Without a path "--snapshot" is no job, so even a missing display leaves the platform alone.
    EXPECT_EQ(platformAfter({"korvalin", "--snapshot"}, "", ""), "") << "the app starts as usual";
}

} // namespace
} // namespace kr
