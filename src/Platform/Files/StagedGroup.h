#pragma once

#include "Platform/Files/StagedFile.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kr {

// Staged files of one folder put in place, and other files of it removed, as
// one change that a crash cannot split. commit() first writes a journal that
// names every change (atomically, beside the files), then makes the changes
// and removes the journal. A crash before the journal is durable leaves the
// old files and stray staged ones; after it, finishInterrupted() completes
// the change from the journal.
class StagedGroup {
public:
    // Which file names a journal may put in place or remove.
    using NameFilter = std::function<bool(const std::string& name)>;

    explicit StagedGroup(std::filesystem::path journal) : journal_(std::move(journal)) {}

    // Files of the journal's folder.
    void put(StagedFile file) { files_.push_back(std::move(file)); }
    void remove(std::filesystem::path path) { removals_.push_back(std::move(path)); }

    // A failure before the journal was written changes nothing; one after it
    // is finished by the next finishInterrupted().
    std::expected<void, std::string> commit();

    // Completes a commit that ended after its journal was written, then
    // removes the journal. A journal that does not read, or names a file the
    // filter refuses or one outside its folder, is dropped unapplied.
    static void finishInterrupted(const std::filesystem::path& journal, const NameFilter& accepts);

private:
    std::filesystem::path journal_;
    std::vector<StagedFile> files_;
    std::vector<std::filesystem::path> removals_;
};

} // namespace kr
