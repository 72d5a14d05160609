/*
 * Opens regular files under a size limit and reads them either whole into a string or region by
 * region into a caller's buffer. open() makes the checks on the descriptor it has already opened,
 * not on the path, so what was checked is what gets read. The object owns that descriptor until it
 * is destroyed or moved from. The size stored at the check bounds readAll(), while readDataInto()
 * takes its bound from the buffer and compares it with the file's size at the end. readWholeFile()
 * joins open() and readAll() for callers who want text or one message.
 */
#include "Platform/Files/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kr {

std::string FileReadError::message() const {
    return "cannot read " + path.string() + ": " + reason;
}

std::expected<ReadableFile, FileReadError> ReadableFile::open(const std::filesystem::path& path,
                                                              uint64_t limit) {
    const auto refused = [&](std::string reason) {
        return std::unexpected(FileReadError{path, std::move(reason)});
    };
    // Without O_NONBLOCK, opening a FIFO waits for a writer that never comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refused(std::strerror(errno));
    // The object takes the descriptor before the checks, so each refusal below closes it through
    // the destructor.
    ReadableFile file(path, fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return refused(std::strerror(errno));
    if (S_ISDIR(status.st_mode)) return refused(std::strerror(EISDIR));
    if (!S_ISREG(status.st_mode)) return refused("not a regular file");
    file.size_ = static_cast<uint64_t>(status.st_size);
    // A failed identity lookup does not refuse the file; the identity then stays a default one.
    file.identity_ = FileIdentity::ofOpen(fd).value_or(FileIdentity{});
    if (file.size_ > limit) {
        return refused("it holds " + std::to_string(file.size_) + " bytes, more than the " +
                       std::to_string(limit) + " it can hold");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

ReadableFile::ReadableFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {
}

// The source is left with descriptor -1, which its destructor skips, so the descriptor is closed
// once.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_),
      identity_(other.identity_) {
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, FileReadError> ReadableFile::readAll() const {
    std::string contents(size_, '\0');
    size_t filled = 0;
    while (filled < contents.size()) {
        const ssize_t n = ::read(fd_, contents.data() + filled, contents.size() - filled);
        if (n == 0) break; // it shrank since the check
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FileReadError{path_, std::strerror(errno)});
        }
        filled += static_cast<size_t>(n);
    }
    // After an early end of file the unread tail is still zero bytes; cutting it off returns just
    // what was read.
    contents.resize(filled);
    return contents;
}

namespace {

// The first region of data at or after `from`, below `end`; empty when only
// a hole is left. A file system that cannot tell holes gives the rest.
struct DataRegion {
    off_t first = 0;
    off_t end = 0;
};
// In a file of 12288 bytes whose only data lies from 4096 to 8192, a call from 0 gives {4096,
// 8192}, and a call from 8192 gets ENXIO and gives {12288, 12288}.
std::expected<DataRegion, int> dataRegionFrom(int fd, off_t from, off_t end) {
    const off_t first = ::lseek(fd, from, SEEK_DATA);
    if (first < 0) {
        if (errno == ENXIO) return DataRegion{end, end};
        if (errno == EINVAL || errno == EOPNOTSUPP) return DataRegion{from, end};
        return std::unexpected(errno);
    }
    const off_t hole = ::lseek(fd, first, SEEK_HOLE);
    if (hole < 0) return std::unexpected(errno);
    // The file may have grown past `end` since it was opened; clipping both offsets keeps the
    // caller's reads inside its buffer.
    return DataRegion{std::min(first, end), std::min(hole, end)};
}

} // namespace

std::expected<uint64_t, FileReadError> ReadableFile::readDataInto(std::span<std::byte> out) const {
    const auto failed = [&](std::string reason) {
        return std::unexpected(FileReadError{path_, std::move(reason)});
    };
    const auto end = static_cast<off_t>(out.size());
    off_t dataEnd = 0;
    for (off_t at = 0; at < end;) {
        const auto region = dataRegionFrom(fd_, at, end);
        if (!region) return failed(std::strerror(region.error()));
        for (off_t offset = region->first; offset < region->end;) {
            const ssize_t n = ::pread(fd_, out.data() + offset,
                                      static_cast<size_t>(region->end - offset), offset);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed(std::strerror(errno));
            if (n == 0) return failed("it shrank while being read");
            offset += n;
        }
        // A trailing hole comes back as an empty region and must not move the result: in the
        // example above it stays 8192, not 12288.
        if (region->first < region->end) dataEnd = region->end;
        at = region->end;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return failed(std::strerror(errno));
    // Growth does not show up in the reads, which stop at the buffer's end, so the size is
    // compared once more.
    if (static_cast<uint64_t>(status.st_size) != out.size())
        return failed("its size changed while being read");
    return static_cast<uint64_t>(dataEnd);
}

std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& path,
                                                      uint64_t limit) {
    auto file = ReadableFile::open(path, limit);
    auto contents = file ? file->readAll() : std::unexpected(file.error());
    if (!contents) return std::unexpected(contents.error().message());
    return std::move(*contents);
}

} // namespace kr
