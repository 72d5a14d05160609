#include "Platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kr {

namespace {

std::string failure(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::span<const std::byte> bytes,
                                                     mode_t mode) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::string hidden = ".";
    hidden.append(path.filename().string()).append(".XXXXXX");
    std::string tmpl = (folder / hidden).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::unexpected(failure("cannot create a temporary file for", path));
    ::fchmod(fd, mode);

    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const std::string writeError = written ? "" : failure("cannot write", tmpl);
    ::close(fd);
    if (!written) {
        ::unlink(tmpl.c_str());
        return std::unexpected(writeError);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        std::string error = failure("cannot replace", path);
        ::unlink(tmpl.c_str());
        return std::unexpected(error);
    }
    syncFolder(folder);
    return {};
}

std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::string_view text, mode_t mode) {
    return writeFileAtomically(path, std::as_bytes(std::span(text.data(), text.size())), mode);
}

} // namespace kr
