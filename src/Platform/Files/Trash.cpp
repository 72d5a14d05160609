/*
 * Moves an item into the trash by reserving a free name there and then renaming the item to it.
 * moveToTrash() makes the path absolute, checks that the item exists, creates the trash folders,
 * and has reserveName() write the info record before the rename. If the rename fails, the record
 * is unlinked again, so a refused move leaves no record without an item. Failures come back as
 * text built from errno, which is saved first wherever a cleanup call comes between.
 */
#include "Platform/Files/Trash.h"

#include "Platform/Files/StagedFile.h"
#include "Platform/Time/LocalTime.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kr {

namespace fs = std::filesystem;

namespace {

// Bounds the search for a free name, so a trash full of equal names ends in an error.
constexpr int kMaxNameAttempts = 10000;

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// The trash and its two folders are private to the user.
std::expected<void, std::string> makePrivateFolder(const fs::path& folder) {
    // A folder that is already there is accepted with the permissions it has; 0700 applies only to
    // a new one.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return std::unexpected(systemError("cannot create " + folder.string(), errno));
}

// The original path as the info record stores it: bytes other than URL-safe
// characters and "/" escaped as %XX.
std::string escapedPath(const std::string& path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    // The bytes are taken as unsigned because isalnum needs a non-negative value and c >> 4 must
    // index within the sixteen digits. A space, 0x20, becomes '%', kDigits[2], kDigits[0], so "/a
    // b" is stored as "/a%20b".
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-_.~", c)) {
            escaped.push_back(static_cast<char>(c));
        } else {
            escaped += {'%', kDigits[c >> 4], kDigits[c & 0x0F]};
        }
    }
    return escaped;
}

struct Reservation {
    fs::path info;  // the info record, already written
    fs::path place; // where the item goes under "files"
};

// Claims a name in the trash by creating its info record exclusively: the
// item's own name, else the name with ".2", ".3"... appended.
std::expected<Reservation, std::string> reserveName(const fs::path& trash, const fs::path& item) {
    const std::string record =
        "[Trash Info]\nPath=" + escapedPath(item.string()) +
        "\nDeletionDate=" + localTimeText(std::time(nullptr), "%Y-%m-%dT%H:%M:%S") + "\n";
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        std::string name = item.filename().string();
// GCC 12 at -O3: a false -Wrestrict in std::string's operator+
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        // The number goes after the extension: "song.wav" is tried first, then "song.wav.2".
        if (attempt > 1) name += "." + std::to_string(attempt);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        Reservation reservation{trash / "info" / (name + ".trashinfo"), trash / "files" / name};
        std::error_code ignored;
        // An item can lie under "files" without an info record, and the later rename could replace
        // it. Its name is therefore skipped, also when it is a dangling link.
        if (fs::exists(fs::symlink_status(reservation.place, ignored))) continue;
        // O_EXCL makes the check and the creation one step, so two processes trashing items of the
        // same name cannot both claim it.
        const int fd =
            ::open(reservation.info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0)
            return std::unexpected(systemError("cannot write " + reservation.info.string(), errno));
        const bool written = writeAll(fd, std::as_bytes(std::span(record)));
        const int writeError = errno;
        ::close(fd);
        // A half-written record would keep the name taken and describe no item, so it is removed.
        if (!written) {
            ::unlink(reservation.info.c_str());
            return std::unexpected(
                systemError("cannot write " + reservation.info.string(), writeError));
        }
        return reservation;
    }
    return std::unexpected("no free name in the trash for " + item.filename().string());
}

} // namespace

std::expected<fs::path, std::string> moveToTrash(const fs::path& item, const fs::path& trash) {
    std::error_code error;
    fs::path absolute = fs::absolute(item, error).lexically_normal();
    if (error) return std::unexpected("cannot locate " + item.string() + ": " + error.message());
    if (!absolute.has_filename()) absolute = absolute.parent_path(); // "folder/" names the folder
    // lstat looks at a symbolic link itself, and rename moves the link itself, so trashing a link
    // leaves its target alone.
    struct stat itemStatus {};
    if (::lstat(absolute.c_str(), &itemStatus) != 0)
        return std::unexpected(
            systemError("cannot move " + absolute.string() + " to the trash", errno));

    // The result is not checked here: if the parent is still missing, the mkdir of the trash just
    // below fails and reports it.
    fs::create_directories(trash.parent_path(), error);
    // The trash comes first in the list because the other two folders are made inside it.
    for (const fs::path& folder : {trash, trash / "files", trash / "info"}) {
        if (auto made = makePrivateFolder(folder); !made) return std::unexpected(made.error());
    }
    auto reservation = reserveName(trash, absolute);
    if (!reservation) return std::unexpected(reservation.error());
    if (::rename(absolute.c_str(), reservation->place.c_str()) != 0) {
        // The unlink may change errno, and both messages below depend on the rename's own error.
        const int renameError = errno;
        ::unlink(reservation->info.c_str());
        if (renameError == EXDEV)
            return std::unexpected(absolute.string() + " is on another file system than the trash");
        return std::unexpected(
            systemError("cannot move " + absolute.string() + " to the trash", renameError));
    }
    return reservation->place;
}

} // namespace kr
