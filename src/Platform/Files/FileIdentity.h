#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kr {

// Which file a name leads to, and the state it was in: the same identity later
// means the same inode, neither rewritten nor resized since (renames and hard
// links keep it).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;

    bool operator==(const FileIdentity&) const = default;

    // The file at `path` itself (a symbolic link is not followed), or nothing
    // when it cannot be looked at.
    static std::optional<FileIdentity> of(const std::filesystem::path& path);
    static std::optional<FileIdentity> ofOpen(int fd);
};

} // namespace kr
