/*
 * Reads a regular file of limited size into a string and returns file errors as values. open()
 * examines the descriptor it has just opened, not the path again, so its checks describe the very
 * file that readAll() then reads. readWholeFile() joins the two steps and reduces an error to its
 * message.
 */
#include "Platform/ReadFile.h"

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
    // Owns the descriptor from here on, so each refusal below closes it on return.
    ReadableFile file(path, fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return refused(std::strerror(errno));
    // Opening a directory for reading succeeds, so it has to be turned away here, with the
    // system's own wording.
    if (S_ISDIR(status.st_mode)) return refused(std::strerror(EISDIR));
    if (!S_ISREG(status.st_mode)) return refused("not a regular file");
    file.size_ = static_cast<uint64_t>(status.st_size);
    // A file whose identity cannot be found still opens, with a default identity.
    file.identity_ = FileIdentity::ofOpen(fd).value_or(FileIdentity{});
    // The limit itself is allowed: at a limit of 100, a file of 100 bytes passes and one of 101 is
    // refused.
    if (file.size_ > limit) {
        return refused("it holds " + std::to_string(file.size_) + " bytes, more than the " +
                       std::to_string(limit) + " it can hold");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

ReadableFile::ReadableFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {
}

// Leaves -1 behind in the source, which its destructor skips, so the descriptor is closed once.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_),
      identity_(other.identity_) {
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, FileReadError> ReadableFile::readAll() const {
    // Sized by what open() measured: bytes added to the file since then are not read.
    std::string contents(size_, '\0');
    size_t filled = 0;
    while (filled < contents.size()) {
        // A read may deliver less than asked. If 10 bytes are wanted and 4 arrive, the next call
        // asks for 6 at offset 4.
        const ssize_t n = ::read(fd_, contents.data() + filled, contents.size() - filled);
        if (n == 0) break; // it shrank since the check
        if (n < 0) {
            // A signal interrupted the call before it read anything, so it is simply tried again.
            if (errno == EINTR) continue;
            return std::unexpected(FileReadError{path_, std::strerror(errno)});
        }
        filled += static_cast<size_t>(n);
    }
    // Cuts off the zero bytes that remain when the file turned out shorter than measured.
    contents.resize(filled);
    return contents;
}

std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& path,
                                                      uint64_t limit) {
    auto file = ReadableFile::open(path, limit);
    // A failed open passes its error on into contents, so the one test below covers both steps.
    auto contents = file ? file->readAll() : std::unexpected(file.error());
    if (!contents) return std::unexpected(contents.error().message());
    return std::move(*contents);
}

} // namespace kr
