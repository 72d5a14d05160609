/*
 * Turns a file's status into a value that can be compared later, with one conversion for paths and
 * open descriptors so that both kinds compare.
 */
#include "Platform/Files/FileIdentity.h"

#include <sys/stat.h>

namespace kr {

namespace {

// Seconds and nanoseconds are joined in one number, so 5 s and 20 ns become 5,000,000,020.
FileIdentity identityOf(const struct stat& status) {
    return FileIdentity{
        .device = static_cast<uint64_t>(status.st_dev),
        .inode = static_cast<uint64_t>(status.st_ino),
        .size = static_cast<uint64_t>(status.st_size),
        .modifiedNs = int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec,
    };
}

} // namespace

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path) {
    struct stat status {};
    // For a symbolic link this describes the link, so it differs from ofOpen() on a descriptor
    // opened through it.
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return identityOf(status);
}

std::optional<FileIdentity> FileIdentity::ofOpen(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return identityOf(status);
}

} // namespace kr
