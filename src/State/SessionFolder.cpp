/*
 * Maps a session's record and tape slots to file names in one folder, and looks after those files
 * around saves and restores. Saving first finishes an interrupted commit, then clears staging
 * leftovers, then writes. Restoring also finishes the commit before it reads, and can move files
 * it could not use into a dated subfolder. The only state is the folder path, so each answer comes
 * from the disk as it is at that moment.
 */
#include "State/SessionFolder.h"

#include "Audio/TapeSlots.h"
#include "Platform/Files/StagedGroup.h"
#include "Platform/Time/LocalTime.h"
#include "State/SessionState.h"

#include <ctime>
#include <set>
#include <system_error>

namespace kr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTapeName = "session.tape";
constexpr std::string_view kCommitJournalName = ".session.commit";

// A folder name that is not taken yet: the base, then "<base> (2)", "(3)"...
std::expected<fs::path, std::string> createFreshFolder(const fs::path& base) {
    // create_directory returns false without an error when the folder already exists, which moves
    // on to the next number. Creating instead of checking first means the folder returned is
    // always one made by this call.
    for (int number = 1;; ++number) {
        fs::path candidate = base;
        if (number > 1) candidate += " (" + std::to_string(number) + ")";
        std::error_code error;
        if (fs::create_directory(candidate, error)) return candidate;
        if (error)
            return std::unexpected("cannot create " + candidate.string() + ": " + error.message());
    }
}

} // namespace

fs::path SessionFolder::statePath() const {
    return folder_ / SessionState::kFileName;
}

fs::path SessionFolder::tapePath(int64_t slot) const {
    return folder_ / tapeFileName(slot);
}

std::string SessionFolder::tapeFileName(int64_t slot) {
    // Slots run through side A of every track, then side B. With capacity C, slot 2 gives
    // "session.tape.2" and slot C + 2 gives "session.tape.2.b"; slot C gives "session.tape.0.b",
    // since only side A of track 0 goes without a number.
    const int64_t track = slot % TapeSlots::kSlotCapacity;
    std::string name(kTapeName);
    if (slot < TapeSlots::kSlotCapacity)
        return track == 0 ? name : name + "." + std::to_string(track);
    return name + "." + std::to_string(track) + ".b";
}

bool SessionFolder::isPresent(const fs::path& file) {
    std::error_code ignored;
    return fs::exists(file, ignored);
}

bool SessionFolder::isSessionFileName(const std::string& name) {
    static const std::set<std::string> names = [] {
        std::set<std::string> all{std::string(SessionState::kFileName)};
        for (int64_t slot = 0; slot < TapeSlots::kSlotCount; ++slot)
            all.insert(tapeFileName(slot));
        return all;
    }();
    return names.contains(name);
}

fs::path SessionFolder::commitJournalPath() const {
    return folder_ / kCommitJournalName;
}

void SessionFolder::finishInterruptedSave() const {
    StagedGroup::finishInterrupted(commitJournalPath(), isSessionFileName);
}

std::vector<fs::path> SessionFolder::presentFiles() const {
    std::vector<fs::path> present;
    if (isPresent(statePath())) present.push_back(statePath());
    for (int64_t slot = 0; slot < TapeSlots::kSlotCount; ++slot) {
        if (isPresent(tapePath(slot))) present.push_back(tapePath(slot));
    }
    return present;
}

std::expected<fs::path, std::string>
SessionFolder::createDatedFolder(const std::string& prefix) const {
    const std::string stamp = localTimeText(std::time(nullptr), "%Y-%m-%d %H%M%S");
    return createFreshFolder(folder_ / (prefix + " " + stamp));
}

std::expected<fs::path, std::string>
SessionFolder::setAside(std::span<const fs::path> files) const {
    auto aside = createDatedFolder("Unrestored Session");
    if (!aside) return aside;
    // Stops at the first failed move; files moved before it stay in the new folder.
    for (const auto& file : files) {
        std::error_code error;
        fs::rename(file, *aside / file.filename(), error);
        if (error) return std::unexpected("cannot move " + file.string() + ": " + error.message());
    }
    return aside;
}

// Run after finishInterruptedSave(), as this deletes staged files without consulting the journal.
// The tape prefix has no closing dot, so it also covers ".session.tape.3.b." names;
// ".session.commit" matches neither prefix and stays.
void SessionFolder::removeStagingLeftovers() const {
    // Staged files are named "." + the file's name + a random suffix.
    const std::string prefixes[] = {"." + std::string(SessionState::kFileName) + ".",
                                    "." + std::string(kTapeName)};
    std::error_code ignored;
    for (fs::directory_iterator entry(folder_, ignored), end; entry != end;
         entry.increment(ignored)) {
        const std::string name = entry->path().filename().string();
        for (const auto& prefix : prefixes) {
            if (name.starts_with(prefix)) fs::remove(entry->path(), ignored);
        }
    }
}

} // namespace kr
