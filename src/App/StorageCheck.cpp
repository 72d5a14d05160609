/*
 * Probes two folders for writing and turns each failure into a printed reason and a status line
 * for the window. The text keeps paths short by writing the home folder as "~".
 */
#include "App/StorageCheck.h"

#include "App/PrintLine.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/WritableFolder.h"

namespace kr::StorageCheck {

namespace {

// The status line for the folder, or nothing when it can be written.
std::optional<std::string> probe(const std::filesystem::path& folder, const char* status,
                                 const char* consequence) {
    const std::error_code error = probeWritableFolder(folder);
    if (!error) return std::nullopt;
    printLine("Storage: cannot write in " + folder.string() + ": " + error.message() + "; " +
              consequence);
    return status + shownFolder(folder);
}

} // namespace

std::optional<std::string> warning(const std::filesystem::path& dataFolder,
                                   const std::filesystem::path& defaultsFolder) {
    // Both folders are probed before the results are joined, so a failure of the first does not
    // hide the second.
    const auto data = probe(dataFolder, kSessionWillNotBeSaved, "the session will not be saved");
    const auto defaults =
        probe(defaultsFolder, kSettingsWillNotBeKept, "the settings will not be kept");
    if (data && defaults) return *data + "\n" + *defaults;
    return data ? data : defaults;
}

std::string shownFolder(const std::filesystem::path& folder) {
    const std::filesystem::path home = paths::home();
    const std::filesystem::path inside = folder.lexically_relative(home);
    // With home /home/u, /home/u/Music gives "~/Music", /home/u gives "~", and /srv starts with
    // ".." and stays whole.
    if (home == "/" || inside.empty() || *inside.begin() == "..") return folder.string();
    return inside == "." ? "~" : "~/" + inside.string();
}

} // namespace kr::StorageCheck
