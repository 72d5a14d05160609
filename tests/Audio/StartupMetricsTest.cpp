#include "Audio/StartupMetrics.h"

#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(StartupMetrics, LinesAccumulateAcrossStartsUntilAResetEmptiesTheLog) {
    test::TempDir folder;
    const auto log = folder / "startup-metrics.log";

    // A missing log is created, with or without a reset.
    StartupMetrics::record("begin: 0.000s", true, folder.path());
    StartupMetrics::record("output prepared: 0.412s", false, folder.path());
    StartupMetrics::flush();
    EXPECT_EQ(test::readFile(log), "begin: 0.000s\noutput prepared: 0.412s\n");

    StartupMetrics::record("input virtual:Mic: 0.080s", false, folder.path());
    StartupMetrics::flush();
    EXPECT_EQ(test::readFile(log),
              "begin: 0.000s\noutput prepared: 0.412s\ninput virtual:Mic: 0.080s\n");

    StartupMetrics::record("begin: 0.000s", true, folder.path());
    StartupMetrics::flush();
    EXPECT_EQ(test::readFile(log), "begin: 0.000s\n");

    std::filesystem::remove(log);
    StartupMetrics::record("audio ready: 1.250s", false, folder.path());
    StartupMetrics::flush();
    EXPECT_EQ(test::readFile(log), "audio ready: 1.250s\n");
}

TEST(StartupMetrics, AFolderThatCannotBeWrittenDropsTheLineSilently) {
    test::TempDir folder;
    StartupMetrics::record("begin: 0.000s", true, folder / "missing" / "deeper");
    StartupMetrics::flush();
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    // The queue goes on with the next line.
    StartupMetrics::record("begin: 0.000s", true, folder.path());
    StartupMetrics::flush();
    EXPECT_EQ(test::readFile(folder / "startup-metrics.log"), "begin: 0.000s\n");
}

} // namespace
} // namespace kr
