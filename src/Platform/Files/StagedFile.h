#pragma once

#include "Platform/Files/FileIdentity.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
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
    // As write(), but only the blocks that hold a non-zero byte are written;
    // all-zero blocks (kZeroBlockBytes) stay holes of a file of exactly
    // bytes.size() bytes, which a file system without holes fills with zeros.
    static std::expected<StagedFile, std::string> writeSparse(const std::filesystem::path& path,
                                                              std::span<const std::byte> bytes,
                                                              mode_t mode = 0644);
    // `size` zero bytes, as a sparse file: nothing is read or copied.
    static std::expected<StagedFile, std::string> zeros(const std::filesystem::path& path,
                                                        uint64_t size, mode_t mode = 0644);
    // A hard link to `existing` (which must be on the same file system):
    // its contents, without copying them. `existing` must still be `identity`.
    static std::expected<StagedFile, std::string> link(const std::filesystem::path& path,
                                                       const std::filesystem::path& existing,
                                                       const FileIdentity& identity);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    const std::filesystem::path& path() const { return path_; }
    // Where the contents wait until the commit.
    const std::filesystem::path& stagedPath() const { return staged_; }
    // The staged file as it was written; commit() and release() keep it.
    const FileIdentity& identity() const { return identity_; }

    // Renames the staged file over path(). Call syncFolder afterwards to make
    // the rename durable.
    std::expected<void, std::string> commit();

    // Hands the staged file on (a journal names it): it stays on disk when
    // this object goes.
    void release() { staged_.clear(); }

private:
    StagedFile(std::filesystem::path path, std::filesystem::path staged, FileIdentity identity);
    // Creates the staged file and lets `fill` give it its contents.
    static std::expected<StagedFile, std::string>
    create(const std::filesystem::path& path, mode_t mode, const std::function<bool(int fd)>& fill);

    std::filesystem::path path_;
    std::filesystem::path staged_; // empty once committed or moved from
    FileIdentity identity_;
};

// Writes all of `bytes` to `fd`, going on after interrupted and partial
// writes; false with errno set on failure.
bool writeAll(int fd, std::span<const std::byte> bytes);

// The staged file's hidden name beside `path` is this prefix, ".<name>.",
// and a random suffix of kStagingSuffixLength characters.
std::string stagingPrefix(const std::filesystem::path& path);
constexpr size_t kStagingSuffixLength = 6;

// Makes the renames done in a folder durable ("" is the working directory).
void syncFolder(const std::filesystem::path& folder);

} // namespace kr
