#pragma once

#include "Platform/Files/FileIdentity.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace kr {

// The most a JSON record of the program (configuration, session, index) holds.
inline constexpr uint64_t kRecordFileLimit = uint64_t{64} << 20;

// Why a file could not be read.
struct FileReadError {
    std::filesystem::path path;
    std::string reason;

    // "cannot read <path>: <reason>"
    std::string message() const;
};

// One of the program's own files, opened for reading after the checks that
// keep a hostile file from hanging or exhausting the program: the open never
// blocks (a FIFO in its place), anything but a regular file is refused, and
// so is a file larger than the limit. Reasons name the file.
class ReadableFile {
public:
    static std::expected<ReadableFile, FileReadError> open(const std::filesystem::path& path,
                                                           uint64_t limit);
    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&&) = delete;
    ~ReadableFile();

    // The size when it was checked.
    uint64_t size() const { return size_; }
    // The file as it was when it was opened.
    const FileIdentity& identity() const { return identity_; }
    // The contents, never more than the checked size even if the file grew since.
    std::expected<std::string, FileReadError> readAll() const;
    // Reads the file's data regions into `out` (size() bytes) at their
    // offsets and leaves the bytes of its holes in `out` as they are: into
    // zeroed memory, the file's contents without reading its holes. Where the
    // file system cannot tell holes, the whole file is read. Returns the end
    // of the last data region (every byte from there on lies in a hole); a
    // file that changed size meanwhile is refused.
    std::expected<uint64_t, FileReadError> readDataInto(std::span<std::byte> out) const;

private:
    ReadableFile(std::filesystem::path path, int fd);

    std::filesystem::path path_;
    int fd_;
    uint64_t size_ = 0;
    FileIdentity identity_{};
};

// The whole contents of one of the program's own files of at most `limit`
// bytes, or a readable reason (naming the path) why it could not be read.
std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& path,
                                                      uint64_t limit = kRecordFileLimit);

} // namespace kr
