#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kr {

// Writes a file so that readers see either the old or the new contents, never
// a torn one: temporary file in the same folder, fsync, rename, fsync folder.
// The new file gets the permission bits `mode` (owner-only for files holding secrets).
// Temporary files that an interrupted earlier write of the same file left are
// removed first.
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::span<const std::byte> bytes,
                                                     mode_t mode = 0644);
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::string_view text, mode_t mode = 0644);

// Writes a new file that never replaces another: "<stem><extension>" in the
// folder, else "<stem> 2<extension>", "<stem> 3<extension>" and so on.
// Returns the path written.
std::expected<std::filesystem::path, std::string>
writeNumberedFile(const std::filesystem::path& folder, const std::string& stem,
                  const std::string& extension, std::string_view text, mode_t mode = 0644);

// Gives a file of any kind (a folder too) the first free name of that series
// in its folder, "<stem>", "<stem> 2"..., without copying it. Returns the new
// path.
std::expected<std::filesystem::path, std::string>
moveToNumberedName(const std::filesystem::path& file, const std::string& stem);

} // namespace kr
