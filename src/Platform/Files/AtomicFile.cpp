/*
 * Puts complete files in place by staging the contents beside the target and then giving them
 * their final name in one step. Replacing writes commit the staged file over the old one, while
 * numbered writes and moves use system calls that refuse a taken name. A free name is found by
 * trying to take it, not by looking first, so two writers cannot both get it. The folder is synced
 * after the name is in place.
 */
#include "Platform/Files/AtomicFile.h"

#include "Platform/Files/StagedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace kr {

namespace {

// A write killed before its rename leaves ".<name>.XXXXXX" beside the file
// (StagedFile's temporary name); nothing else removes it.
void removeStagingLeftovers(const std::filesystem::path& path) {
    const std::string prefix = stagingPrefix(path);
    std::error_code ignored;
    // Cleaning up is best effort: an error ends the loop through the end iterator and does not
    // stop the write that follows. A bare file name has an empty parent, which cannot be iterated,
    // hence ".".
    for (std::filesystem::directory_iterator
             entry(path.parent_path().empty() ? "." : path.parent_path(), ignored),
         end;
         entry != end; entry.increment(ignored)) {
        const std::string name = entry->path().filename().string();
        // The exact length spares the leftovers of longer names: for "a", ".a.XXXXXX" matches but
        // ".a.b.XXXXXX" does not. A staged file still in use matches too, so writes of one path
        // must not overlap.
        if (name.size() == prefix.size() + kStagingSuffixLength && name.starts_with(prefix))
            std::filesystem::remove(entry->path(), ignored);
    }
}

// The first of "<stem><extension>", "<stem> 2<extension>"... that `place`
// (which fails with EEXIST on a taken name) can take. `what` names the
// failure.
std::expected<std::filesystem::path, std::string>
placeNumbered(const std::filesystem::path& folder, const std::string& stem,
              const std::string& extension, const std::string& what,
              const std::function<bool(const std::filesystem::path& name)>& place) {
    // Ends at the first name taken or the first error other than EEXIST. `place` must leave errno
    // as its system call set it, since that alone decides whether the next number is tried.
    for (int number = 1;; ++number) {
        const auto name = folder / (number == 1 ? stem + extension
                                                : stem + " " + std::to_string(number) + extension);
        if (place(name)) {
            syncFolder(folder);
            return name;
        }
        if (errno != EEXIST)
            return std::unexpected(what + " " + name.string() + ": " + std::strerror(errno));
    }
}

} // namespace

std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::span<const std::byte> bytes,
                                                     mode_t mode) {
    // Has to come before staging, as the new staged file would match the same pattern.
    removeStagingLeftovers(path);
    auto staged = StagedFile::write(path, bytes, mode);
    if (!staged) return std::unexpected(staged.error());
    // Until this succeeds the old file keeps its name and contents, so a failure up to here loses
    // nothing.
    if (auto committed = staged->commit(); !committed) return committed;
    syncFolder(path.parent_path());
    return {};
}

std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::string_view text, mode_t mode) {
    return writeFileAtomically(path, std::as_bytes(std::span(text.data(), text.size())), mode);
}

std::expected<std::filesystem::path, std::string>
writeNumberedFile(const std::filesystem::path& folder, const std::string& stem,
                  const std::string& extension, std::string_view text, mode_t mode) {
    // Staged once, whichever number it ends up with: only the link is tried again. It has to be in
    // the same file system as the final name, because hard links cannot cross one.
    auto staged = StagedFile::write(folder / (stem + extension),
                                    std::as_bytes(std::span(text.data(), text.size())), mode);
    if (!staged) return std::unexpected(staged.error());
    // A hard link fails rather than replace an existing name; the staged file
    // goes with `staged`.
    return placeNumbered(folder, stem, extension, "cannot write",
                         [&](const std::filesystem::path& name) {
                             return ::link(staged->stagedPath().c_str(), name.c_str()) == 0;
                         });
}

std::expected<std::filesystem::path, std::string>
moveToNumberedName(const std::filesystem::path& file, const std::string& stem) {
    // The empty extension puts the number at the very end, so a stem "Take.wav" becomes "Take.wav
    // 2". A file already named `stem` finds its own name taken and moves to "<stem> 2".
    return placeNumbered(file.parent_path(), stem, "", "cannot move " + file.string() + " to",
                         [&](const std::filesystem::path& name) {
                             // A plain rename would silently replace an existing file; with this
                             // flag it fails with EEXIST instead.
                             return ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, name.c_str(),
                                                RENAME_NOREPLACE) == 0;
                         });
}

} // namespace kr
