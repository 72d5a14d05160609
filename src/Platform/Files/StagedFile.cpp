/*
 * Writes new contents into a hidden temporary file in the target's own folder and later renames it
 * over the target. write(), writeSparse() and zeros() differ only in the function they hand to
 * create(), which makes the file, fills it, syncs it and records its identity; link() gets its
 * contents from an existing file instead. The resulting StagedFile owns the temporary name: a
 * non-empty staged_ means the destructor unlinks it, and commit(), release() or a move empties it.
 * The rename becomes durable only once the caller has run syncFolder() on the folder.
 */
#include "Platform/Files/StagedFile.h"

#include "Platform/Files/ZeroBlocks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kr {

namespace {

// Reads errno, so it has to be called before another system call can change it.
std::string failure(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// "<folder>/.<name>.XXXXXX" for mkstemp.
std::string hiddenTemplate(const std::filesystem::path& path) {
    // The temporary file shares the target's folder because rename() works only within one file
    // system.
    return (path.parent_path() / (stagingPrefix(path) + std::string(kStagingSuffixLength, 'X')))
        .string();
}

// The file takes its size first; each run of blocks that hold data is then
// written where it belongs with one write.
bool writeNonZeroBlocks(int fd, std::span<const std::byte> bytes) {
    // With five blocks of which only the second and third hold data, the first pass skips block
    // one and writes two and three with a single call; the second pass skips four and five, finds
    // an empty run and ends the loop. The skipped blocks read as zeros because ftruncate has
    // already set the full length.
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return false;
    const auto blockAt = [&](size_t offset) {
        return bytes.subspan(offset, std::min(kZeroBlockBytes, bytes.size() - offset));
    };
    for (size_t at = 0; at < bytes.size();) {
        while (at < bytes.size() && allZero(blockAt(at)))
            at += kZeroBlockBytes;
        // `at` moves in whole blocks and can pass the end when the last block is short, so both
        // ends of the run are clipped to the size.
        const size_t first = std::min(at, bytes.size());
        while (at < bytes.size() && !allZero(blockAt(at)))
            at += kZeroBlockBytes;
        const auto run = bytes.subspan(first, std::min(at, bytes.size()) - first);
        if (run.empty()) continue;
        if (::lseek(fd, static_cast<off_t>(first), SEEK_SET) < 0 || !writeAll(fd, run))
            return false;
    }
    return true;
}

} // namespace

std::string stagingPrefix(const std::filesystem::path& path) {
// GCC 12 at -O3: a false -Wrestrict in std::string's operator+
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // For "music/song.wav" this gives ".song.wav."; the folder is not part of it.
    return "." + path.filename().string() + ".";
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
}

bool writeAll(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // 0 would loop forever
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& path,
                                                          mode_t mode,
                                                          const std::function<bool(int fd)>& fill) {
    std::string tmpl = hiddenTemplate(path);
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::unexpected(failure("cannot create a temporary file for", path));
    ::fchmod(fd, mode);

    // The contents are synced before a commit can rename the file, so that a crash after the
    // rename does not leave the target with contents that never reached the disk.
    const bool written = fill(fd) && ::fsync(fd) == 0;
    // The message is built here, while errno still belongs to the failed write or sync; the calls
    // below may overwrite it.
    const std::string writeError = written ? "" : failure("cannot write", path);
    const auto identity = FileIdentity::ofOpen(fd);
    ::close(fd);
    // No StagedFile exists yet to clean up, so the temporary file is unlinked by hand.
    if (!written || !identity) {
        ::unlink(tmpl.c_str());
        return std::unexpected(written ? failure("cannot look at", path) : writeError);
    }
    return StagedFile(path, tmpl, *identity);
}

std::expected<StagedFile, std::string> StagedFile::write(const std::filesystem::path& path,
                                                         std::span<const std::byte> bytes,
                                                         mode_t mode) {
    return create(path, mode, [&](int fd) { return writeAll(fd, bytes); });
}

std::expected<StagedFile, std::string> StagedFile::writeSparse(const std::filesystem::path& path,
                                                               std::span<const std::byte> bytes,
                                                               mode_t mode) {
    return create(path, mode, [&](int fd) { return writeNonZeroBlocks(fd, bytes); });
}

std::expected<StagedFile, std::string> StagedFile::zeros(const std::filesystem::path& path,
                                                         uint64_t size, mode_t mode) {
    return create(path, mode,
                  [&](int fd) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; });
}

std::expected<StagedFile, std::string> StagedFile::link(const std::filesystem::path& path,
                                                        const std::filesystem::path& existing,
                                                        const FileIdentity& identity) {
    // mkstemp finds a free name; the link takes it once the placeholder is gone.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // mkstemp replaces the X's in place, so each attempt needs a fresh template.
        std::string tmpl = hiddenTemplate(path);
        const int fd = ::mkstemp(tmpl.data());
        if (fd < 0) return std::unexpected(failure("cannot create a temporary file for", path));
        ::close(fd);
        ::unlink(tmpl.c_str());
        // link() refuses a name that exists, which is why the placeholder had to go first. Between
        // the two calls another process can take the name; EEXIST then starts the next of at most
        // eight attempts.
        if (::link(existing.c_str(), tmpl.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(failure("cannot link", existing));
        }
        // The object is built before the identity check so that a mismatch removes the new link on
        // return. A failed lookup gives a default identity to compare.
        StagedFile staged(path, tmpl, FileIdentity::of(tmpl).value_or(FileIdentity{}));
        // What was linked is the file that was meant, not one put in its place since.
        if (staged.identity() != identity)
            return std::unexpected("cannot link " + existing.string() + ": it changed");
        return staged;
    }
    return std::unexpected("cannot link " + existing.string() + ": no free temporary name");
}

StagedFile::StagedFile(std::filesystem::path path, std::filesystem::path staged,
                       FileIdentity identity)
    : path_(std::move(path)), staged_(std::move(staged)), identity_(identity) {
}

// Emptying the source's staged_ leaves one owner, so the moved-from object does not unlink the
// file.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), staged_(std::exchange(other.staged_, {})),
      identity_(other.identity_) {
}

StagedFile::~StagedFile() {
    if (!staged_.empty()) ::unlink(staged_.c_str());
}

// When the rename fails, staged_ is kept: the old target stays as it was, and the destructor still
// removes the temporary file.
std::expected<void, std::string> StagedFile::commit() {
    if (::rename(staged_.c_str(), path_.c_str()) != 0)
        return std::unexpected(failure("cannot replace", path_));
    staged_.clear();
    return {};
}

// Best effort: a folder that cannot be opened or synced is not reported to the caller.
void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace kr
