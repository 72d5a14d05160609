#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kr {

// The timing lines of a start ("output prepared: 0.412s", "input <uid>: 0.080s")
// in "startup-metrics.log". All file work runs in call order on one serial
// queue; callers never wait, and failures are silent.
class StartupMetrics {
public:
    static constexpr std::string_view kFileName = "startup-metrics.log";

    StartupMetrics() = delete;

    // Appends the line and a line feed to the log in `folder` (the
    // configuration folder unless given); `reset` empties the log first.
    static void record(std::string line, bool reset = false);
    static void record(std::string line, bool reset, std::filesystem::path folder);

    // Returns once every line recorded before the call is written.
    static void flush();
};

} // namespace kr
