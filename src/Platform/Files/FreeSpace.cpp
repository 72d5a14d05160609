/*
 * Asks the file system for its free space unless an override is installed. Overrides share one
 * mutex-guarded function and each restores its predecessor, so they must end in the reverse order
 * of their creation.
 */
#include "Platform/Files/FreeSpace.h"

#include <mutex>
#include <sys/statvfs.h>
#include <utility>

namespace kr {

namespace {

std::mutex figureMutex;
FreeSpaceOverride::Figure& overridden() {
    static FreeSpaceOverride::Figure figure;
    return figure;
}

} // namespace

std::optional<uintmax_t> freeSpace(const std::filesystem::path& path) {
    {
        std::lock_guard lock(figureMutex);
        // Called with the lock held, so the override must not call freeSpace() itself.
        if (overridden()) return overridden()(path);
    }
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
    // 4096 give 4,096,000 bytes.
    return static_cast<uintmax_t>(info.f_bavail) * info.f_frsize;
}

FreeSpaceOverride::FreeSpaceOverride(Figure figure) {
    std::lock_guard lock(figureMutex);
    previous_ = std::exchange(overridden(), std::move(figure));
}

FreeSpaceOverride::~FreeSpaceOverride() {
    std::lock_guard lock(figureMutex);
    overridden() = std::move(previous_);
}

} // namespace kr
