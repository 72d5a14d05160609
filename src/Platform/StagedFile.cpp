/*
 * Replaces a file in two steps: write() puts the bytes into a temporary file and syncs it, and
 * commit() renames that file over the target. A non-empty staged_ means that the object still owns
 * the temporary file, which the destructor then deletes.
 */
#include "Platform/StagedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kr {

namespace {

std::string failure(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

} // namespace

bool writeAll(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // 0 would loop forever
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

std::expected<StagedFile, std::string> StagedFile::write(const std::filesystem::path& path,
                                                         std::span<const std::byte> bytes,
                                                         mode_t mode) {
    // For "conf/a.json" the template is "conf/.a.json.XXXXXX", whose X's mkstemp replaces in
    // place. Staying in the target's folder matters because rename cannot cross file systems.
    std::string hidden = ".";
    hidden.append(path.filename().string()).append(".XXXXXX");
    std::string tmpl = (path.parent_path() / hidden).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::unexpected(failure("cannot create a temporary file for", path));
    ::fchmod(fd, mode);

    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // The message is built before close and unlink, which may overwrite errno.
    const std::string writeError = written ? "" : failure("cannot write", path);
    ::close(fd);
    if (!written) {
        ::unlink(tmpl.c_str());
        return std::unexpected(writeError);
    }
    return StagedFile(path, tmpl);
}

StagedFile::StagedFile(std::filesystem::path path, std::filesystem::path staged)
    : path_(std::move(path)), staged_(std::move(staged)) {
}

// The source's staged_ is emptied explicitly, or its destructor could delete the file that now
// belongs here.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), staged_(std::exchange(other.staged_, {})) {
}

StagedFile::~StagedFile() {
    if (!staged_.empty()) ::unlink(staged_.c_str());
}

std::expected<void, std::string> StagedFile::commit() {
    // After a failed rename staged_ is kept, so the destructor still cleans up.
    if (::rename(staged_.c_str(), path_.c_str()) != 0)
        return std::unexpected(failure("cannot replace", path_));
    staged_.clear();
    return {};
}

void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace kr
