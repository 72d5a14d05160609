/*
 * Pins the text report of audio devices and the file it is written to. The exact wording is
 * checked through resourceReport with a fixed time; the tests of writeResources, which stamps the
 * time itself, check the shape of the text, the message on standard output and what happens on
 * failure.
 */
#include "State/ResourceReport.h"

#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::readFile;
using test::TempDir;
using testing::MatchesRegex;
using testing::StartsWith;

// One device works in both directions and the other only plays, so the first must be listed twice
// and the second once. The second also has no sample rates, to show how an empty list prints.
const std::vector<AudioDeviceInfo> kDevices = {
    {.id = 1,
     .uid = "virtual-duplex",
     .name = "Virtual Duplex",
     .hasInput = true,
     .hasOutput = true,
     .sampleRates = {44100, 48000, 96000},
     .bufferSizeRange = {14, 4096}},
    {.id = 2,
     .uid = "virtual-out",
     .name = "Virtual Out",
     .hasInput = false,
     .hasOutput = true,
     .sampleRates = {},
     .bufferSizeRange = {256, 1024}},
};

// This tail is the same for any device list and ends without a line break.
const char* const kConfigKeys =
    "Config Keys:\n"
    "  inputDeviceUID  — UID string from above, or null for system default\n"
    "  outputDeviceUID — UID string from above, or null for system default\n"
    "  sampleRate      — desired sample rate (0 = device default)\n"
    "  bufferSize      — audio buffer size in frames (lower = less latency)\n"
    "  tapeLengthSeconds — tape buffer duration (default: 120)\n"
    "  inputChannel      — 0 = stereo, 1 = ch1 only, 2 = ch2 only\n"
    "  runtimeFXPlaygroundFolderPath — optional folder used for future runtime DSP playground "
    "files";

TEST(ResourceReport, ListsDevicesByDirectionThenTheConfigKeys) {
    // The 900 ms show that fractions are cut off, not rounded: the report says 02 seconds, not 03.
    const auto generated = sys_days{year{2025} / 1 / 31} + 9h + 15min + 2s + 900ms;
    EXPECT_EQ(resourceReport(kDevices, generated),
              std::string("Korvalin — Available Audio Resources\n"
                          "Generated: 2025-01-31T09:15:02Z\n"
                          "\n"
                          "Input Devices:\n"
                          "  Virtual Duplex [IN/OUT] (uid: virtual-duplex, rates: 44100, 48000, "
                          "96000, buf: 14-4096)\n"
                          "\n"
                          "Output Devices:\n"
                          "  Virtual Duplex [IN/OUT] (uid: virtual-duplex, rates: 44100, 48000, "
                          "96000, buf: 14-4096)\n"
                          "  Virtual Out [OUT] (uid: virtual-out, rates: , buf: 256-1024)\n"
                          "\n") +
                  kConfigKeys);

    // With no devices both headings stay, each with a placeholder line. A time given as a whole
    // day prints as midnight.
    EXPECT_EQ(resourceReport({}, sys_days{year{1999} / 12 / 31}),
              std::string("Korvalin — Available Audio Resources\n"
                          "Generated: 1999-12-31T00:00:00Z\n"
                          "\n"
                          "Input Devices:\n"
                          "  (none found)\n"
                          "\n"
                          "Output Devices:\n"
                          "  (none found)\n"
                          "\n") +
                  kConfigKeys);
}

TEST(ResourceReport, EachWriteReplacesTheReportAndSaysWhereItWent) {
    TempDir dir;
    const auto file = dir / "resources.txt";
    // The second round writes an empty device list over the first report, so text left over from
    // the longer one would show in the checks below.
    for (const auto& devices : {kDevices, std::vector<AudioDeviceInfo>{}}) {
        testing::internal::CaptureStdout();
        writeResources(devices, dir.path());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrote " + file.string() + "\n");
    }
    const auto text = readFile(file);
    // The pattern has to match the whole text, so it ends in .* to take in the rest of the report.
    // The time is matched by its digits only, as it comes from the clock.
    EXPECT_THAT(text,
                MatchesRegex("Korvalin — Available Audio Resources\n"
                             "Generated: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\n"
                             "\nInput Devices:\n  \\(none found\\)\n.*"));
    // Counts the directory's entries, so a temporary file left behind by either write would fail
    // here as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1) << "one report, the last";

    testing::internal::CaptureStdout();
    // The target directory does not exist. The failure is expected as a printed warning, not as an
    // exception that reaches the caller.
    writeResources(kDevices, dir / "missing");
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                StartsWith("Warning: Failed to write resources.txt: "));
}

} // namespace
} // namespace kr
