/*
 * Replaces a file by staging the new bytes in a StagedFile and committing it; the text overload
 * only views its characters as bytes.
 */
#include "Platform/AtomicFile.h"

#include "Platform/StagedFile.h"

namespace kr {

std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::span<const std::byte> bytes,
                                                     mode_t mode) {
    auto staged = StagedFile::write(path, bytes, mode);
    if (!staged) return std::unexpected(staged.error());
    if (auto committed = staged->commit(); !committed) return committed;
    // Comes last, because the rename changes the folder's entry and that change has to reach the
    // disk too.
    syncFolder(path.parent_path());
    return {};
}

std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::string_view text, mode_t mode) {
    return writeFileAtomically(path, std::as_bytes(std::span(text.data(), text.size())), mode);
}

} // namespace kr
