#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <sys/types.h>

namespace kr {

// New contents for a file, written and synced beside it under a hidden
// temporary name and put in place later by commit(). A group of files staged
// first and committed only when all of them were written replaces its
// predecessors together or not at all. A staged file that is never committed is
// removed with its StagedFile.
class StagedFile {
public:
    // The new file gets the permission bits `mode`.
    static std::expected<StagedFile, std::string>
    write(const std::filesystem::path& path, std::span<const std::byte> bytes, mode_t mode = 0644);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    const std::filesystem::path& path() const { return path_; }
    // Where the contents wait until the commit.
    const std::filesystem::path& stagedPath() const { return staged_; }

    // Renames the staged file over path(). Call syncFolder afterwards to make
    // the rename durable.
    std::expected<void, std::string> commit();

    // Hands the staged file on (a journal names it): it stays on disk when
    // this object goes.
    void release() { staged_.clear(); }

private:
    StagedFile(std::filesystem::path path, std::filesystem::path staged);

    std::filesystem::path path_;
    std::filesystem::path staged_; // empty once committed or moved from
};

// Writes all of `bytes` to `fd`, going on after interrupted and partial
// writes; false with errno set on failure.
bool writeAll(int fd, std::span<const std::byte> bytes);

// Makes the renames done in a folder durable ("" is the working directory).
void syncFolder(const std::filesystem::path& folder);

} // namespace kr
