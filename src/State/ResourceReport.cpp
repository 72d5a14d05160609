/*
 * Composes a plain-text list of audio devices and config keys and writes it to a folder. The
 * report is gathered as a vector of lines, one device section per direction, and joined at the
 * end. The time is a parameter of the composing function, so the same devices and time give the
 * same text; only the writing function reads the clock.
 */
#include "State/ResourceReport.h"

#include "Platform/Files/AtomicFile.h"

#include <cstdio>
#include <ctime>
#include <iterator>
#include <vector>

namespace kr {

namespace {

constexpr const char* kConfigKeys[] = {
    "Config Keys:",
    "  inputDeviceUID  — UID string from above, or null for system default",
    "  outputDeviceUID — UID string from above, or null for system default",
    "  sampleRate      — desired sample rate (0 = device default)",
    "  bufferSize      — audio buffer size in frames (lower = less latency)",
    "  tapeLengthSeconds — tape buffer duration (default: 120)",
    "  inputChannel      — 0 = stereo, 1 = ch1 only, 2 = ch2 only",
    // One line of the report, split for width; the parentheses say so to clang.
    ("  runtimeFXPlaygroundFolderPath — optional folder used for future runtime DSP playground "
     "files"),
};

// ISO 8601 internet date-time in UTC, e.g. 2025-01-31T09:15:02Z.
std::string utcTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // Fills the caller's struct, unlike gmtime, which returns shared static storage.
    gmtime_r(&seconds, &utc);
    // A four-digit year gives 20 characters and the terminator, well within 32.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The member pointer picks the direction, so a device with both input and output appears in both
// sections.
void appendDevices(std::vector<std::string>& lines, std::span<const AudioDeviceInfo> devices,
                   bool AudioDeviceInfo::*direction) {
    // The lines already hold headings, so only a comparison of sizes shows whether this section
    // stayed empty.
    const size_t before = lines.size();
    for (const auto& device : devices)
        if (device.*direction) lines.push_back(device.description());
    if (lines.size() == before) lines.push_back("  (none found)");
}

} // namespace

std::string resourceReport(std::span<const AudioDeviceInfo> devices,
                           std::chrono::system_clock::time_point generated) {
    std::vector<std::string> lines = {"Korvalin — Available Audio Resources",
                                      "Generated: " + utcTimestamp(generated), "",
                                      "Input Devices:"};
    appendDevices(lines, devices, &AudioDeviceInfo::hasInput);
    lines.insert(lines.end(), {"", "Output Devices:"});
    appendDevices(lines, devices, &AudioDeviceInfo::hasOutput);
    lines.push_back("");
    lines.insert(lines.end(), std::begin(kConfigKeys), std::end(kConfigKeys));

    std::string report;
    for (const auto& line : lines) {
        // The first line is the title and not empty, so from the second line on each one, blank
        // lines included, gets its line feed.
        if (!report.empty()) report += '\n';
        report += line;
    }
    return report; // no line feed after the last line
}

void writeResources(std::span<const AudioDeviceInfo> devices, const std::filesystem::path& folder) {
    const auto file = folder / "resources.txt";
    if (auto written =
            writeFileAtomically(file, resourceReport(devices, std::chrono::system_clock::now()));
        !written) {
        std::printf("Warning: Failed to write resources.txt: %s\n", written.error().c_str());
        return;
    }
    std::printf("Wrote %s\n", file.c_str());
}

} // namespace kr
