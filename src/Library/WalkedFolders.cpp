#include "Library/WalkedFolders.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace kr {
namespace {

namespace fs = std::filesystem;

// The folder a path leads to, its last link followed.
std::optional<std::pair<uint64_t, uint64_t>> folderIdentity(const fs::path& path,
                                                            std::error_code& error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }
    return std::pair{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

} // namespace

WalkedFolders::WalkedFolders(std::span<const fs::path> roots) {
    for (const fs::path& root : roots) {
        std::error_code ignored;
        // Both the way the path names and the way its links lead, up to "/".
        for (fs::path folder : {root, fs::weakly_canonical(root, ignored)}) {
            for (;; folder = folder.parent_path()) {
                if (const auto identity = folderIdentity(folder, ignored)) above_.insert(*identity);
                if (folder == folder.parent_path()) break;
            }
        }
    }
}

bool WalkedFolders::enter(const fs::path& folder, std::error_code& error) {
    error.clear();
    const auto identity = folderIdentity(folder, error);
    return identity && !above_.contains(*identity) && entered_.insert(*identity).second;
}

} // namespace kr
