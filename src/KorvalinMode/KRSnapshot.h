#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QSize;
class QWidget;

namespace kr {

// The command-line harness for developers: renders the stage, or a row of
// the side panels, from staged data into a PNG, or runs one of three
// self-checks, and then ends the process. Runs before any window, engine or
// controller exists. Main thread.
class KRSnapshot {
public:
    // What the command line asks for.
    struct Job {
        enum class Kind { wakeTest, loopTest, archiveTest, stage, panels };
        Kind kind = Kind::stage;
        // The folder of the archive test or the PNG file, made absolute
        // against the working directory; empty for the other checks.
        std::filesystem::path path{};
        // Stage image only: stage recording, or a merge in progress.
        bool recording = false;
        bool merging = false;

        bool operator==(const Job&) const = default;
    };

    // The job the arguments (program path first) ask for, or none: then the
    // app starts as usual. Flags count only as whole arguments; a trailing
    // "--archive-test" is passed over, a trailing "--snapshot" asks for nothing.
    static std::optional<Job> requestedJob(const std::vector<std::string>& arguments);

    // For the entry point, before the application object exists: a harness job
    // with no display to draw on runs on Qt's offscreen platform, unless a
    // platform is named already.
    static void chooseOffscreenPlatform(int argc, char** argv);

    // Runs the job the process's arguments ask for and ends the process with
    // its status; returns when there is none. Needs the application object.
    static void runIfRequested();

    // The self-checks print their findings for a person to read. The loop
    // test is false when a range differs from its expectation, the archive
    // test when the archive failed.
    static void wakeTest();
    static bool loopTest();
    static bool archiveTest(const std::filesystem::path& folder);

private:
    static void render(const std::filesystem::path& file, bool recording, bool merging);
    static void renderPanels(const std::filesystem::path& file);
    // Renders the view at twice its size in points and writes it as PNG,
    // printing what happened; ends the process with status 1 on failure.
    static void write(QWidget& view, QSize size, const std::filesystem::path& file);
};

} // namespace kr
