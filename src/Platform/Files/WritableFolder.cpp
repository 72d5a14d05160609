/*
 * Proves that a folder is writable by writing one byte to it, which also meets read-only mounts
 * and full disks that permission bits do not show.
 */
#include "Platform/Files/WritableFolder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace kr {

std::error_code probeWritableFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return error;
    std::string name = (folder / ".korvalin-probe-XXXXXX").string();
    // Replaces the X's in place, so name then holds the path to unlink.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return {errno, std::generic_category()};
    const char byte = 0;
    // errno is saved at once, as the close may overwrite it.
    int failed = ::write(fd, &byte, 1) == 1 ? 0 : errno;
    // A full disk may show only when the file is closed.
    if (::close(fd) != 0 && failed == 0) failed = errno;
    ::unlink(name.c_str());
    return {failed, std::generic_category()};
}

} // namespace kr
