/*
 * Turns a set of renames and removals in one folder into a change that can be replayed from a
 * journal. commit() writes the journal, gives up the temporary files' ownership, applies the
 * changes and drops the journal; finishInterrupted() reads a journal left behind and goes through
 * the same apply(). That works because apply() may run again over changes already made. The
 * journal holds bare file names, resolved against its own folder, and they are checked when read
 * back.
 */
#include "Platform/Files/StagedGroup.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/ReadFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kr {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr uint64_t kJournalLimit = uint64_t{1} << 20;

// Without a slash and not "." or "..", a name joined to the folder cannot lead out of it.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// StagedFile's temporary name for `target`: "." + target + "." + six characters.
bool isStagedNameOf(const std::string& staged, const std::string& target) {
    // For the target "a.json" the prefix is ".a.json.", eight characters, so the staged name must
    // have fourteen. The 6 has to match kStagingSuffixLength, or journals written by commit()
    // would be refused.
    const std::string prefix = "." + target + ".";
    return isPlainName(staged) && staged.size() == prefix.size() + 6 && staged.starts_with(prefix);
}

struct Journal {
    std::vector<std::pair<std::string, std::string>> puts; // staged name, target name
    std::vector<std::string> removals;
};

// One refused entry rejects the whole journal, so apply() does not get a partial change. A missing
// key or a value of the wrong type throws and ends the same way.
std::optional<Journal> readJournal(const fs::path& path, const StagedGroup::NameFilter& accepts) {
    const auto text = readWholeFile(path, kJournalLimit);
    if (!text) return std::nullopt;
    try {
        const Json json = Json::parse(*text);
        Journal journal;
        for (const Json& entry : json.at("put")) {
            auto staged = entry.at(0).get<std::string>();
            auto target = entry.at(1).get<std::string>();
            if (!isPlainName(target) || !accepts(target) || !isStagedNameOf(staged, target))
                return std::nullopt;
            journal.puts.emplace_back(std::move(staged), std::move(target));
        }
        for (const Json& entry : json.at("remove")) {
            auto target = entry.get<std::string>();
            if (!isPlainName(target) || !accepts(target)) return std::nullopt;
            journal.removals.push_back(std::move(target));
        }
        return journal;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// Idempotent: a staged file already renamed is gone, a file already removed
// is not there.
std::expected<void, std::string> apply(const fs::path& folder, const Journal& journal) {
    for (const auto& [staged, target] : journal.puts) {
        const fs::path from = folder / staged;
        const fs::path to = folder / target;
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
            return std::unexpected("cannot replace " + to.string() + ": " + std::strerror(errno));
    }
    for (const auto& target : journal.removals) {
        const fs::path path = folder / target;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected("cannot remove " + path.string() + ": " + std::strerror(errno));
    }
    // The renames and removals must be durable before the caller drops the journal; otherwise a
    // crash could lose both a change and the record needed to repeat it.
    syncFolder(folder);
    return {};
}

void dropJournal(const fs::path& journal) {
    ::unlink(journal.c_str());
    syncFolder(journal.parent_path());
}

} // namespace

std::expected<void, std::string> StagedGroup::commit() {
    const fs::path folder = journal_.parent_path();
    Journal journal;
    // Both keys are written even when their lists stay empty, because readJournal() fetches them
    // with at(), which throws on a missing key. One replacement and one removal give
    // {"put":[[".a.json.Ab12Cd","a.json"]],"remove":["b.json"]}.
    Json text = {{"put", Json::array()}, {"remove", Json::array()}};
    for (const StagedFile& file : files_) {
        const std::string staged = file.stagedPath().filename().string();
        const std::string target = file.path().filename().string();
        journal.puts.emplace_back(staged, target);
        text["put"].push_back(Json::array({staged, target}));
    }
    for (const fs::path& path : removals_) {
        journal.removals.push_back(path.filename().string());
        text["remove"].push_back(path.filename().string());
    }
    // If this fails, files_ still owns the temporary files and removes them with the group. After
    // it succeeds they have to outlive the group, since the journal names them.
    if (auto written = writeFileAtomically(journal_, text.dump()); !written) return written;
    // From here on the change is made, now or by the next finishInterrupted().
    for (StagedFile& file : files_)
        file.release();
    // On failure the journal stays on disk, so the remaining changes can still be made later.
    if (auto applied = apply(folder, journal); !applied) return applied;
    dropJournal(journal_);
    return {};
}

void StagedGroup::finishInterrupted(const fs::path& journal, const NameFilter& accepts) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link in the journal's place counts as
    // present and is dropped below.
    if (!fs::exists(fs::symlink_status(journal, error))) return;
    if (const auto found = readJournal(journal, accepts)) {
        if (auto applied = apply(journal.parent_path(), *found); !applied) {
            std::printf("Warning: could not finish an interrupted save: %s\n",
                        applied.error().c_str());
            // Returning here keeps the journal for another try at the next call.
            return;
        }
    }
    dropJournal(journal);
}

} // namespace kr
