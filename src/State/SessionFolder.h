#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kr {

// The files of a session folder: "session.json" and one raw tape file per
// tape slot. Track t's side A is "session.tape" for t = 0, else
// "session.tape.<t>"; its side B is "session.tape.<t>.b".
class SessionFolder {
public:
    explicit SessionFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& path() const { return folder_; }
    std::filesystem::path statePath() const;
    std::filesystem::path tapePath(int64_t slot) const;

    static std::string tapeFileName(int64_t slot);

    // A file that cannot be checked counts as absent.
    static bool isPresent(const std::filesystem::path& file);
    // "session.json" or a tape file's name.
    static bool isSessionFileName(const std::string& name);

    // The journal of a save's commit: present only while a save puts its
    // files in place, or after a crash in the middle of that.
    std::filesystem::path commitJournalPath() const;
    // Completes a save that a crash interrupted after its commit began, so
    // that the folder holds either the old session or the new one.
    void finishInterruptedSave() const;

    // The session files that exist in the folder.
    std::vector<std::filesystem::path> presentFiles() const;

    // Moves files of this folder into a new folder inside it, named
    // "Unrestored Session <date and time>", where no later save reaches them.
    // Returns the new folder.
    std::expected<std::filesystem::path, std::string>
    setAside(std::span<const std::filesystem::path> files) const;

    // A new folder inside this one named `prefix` and the date and time,
    // with " (2)", " (3)"... while the name is taken.
    std::expected<std::filesystem::path, std::string>
    createDatedFolder(const std::string& prefix) const;

    // Removes the hidden files that a save interrupted before its commit left.
    void removeStagingLeftovers() const;

private:
    std::filesystem::path folder_;
};

} // namespace kr
