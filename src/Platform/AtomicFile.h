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
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::span<const std::byte> bytes,
                                                     mode_t mode = 0644);
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::string_view text, mode_t mode = 0644);

} // namespace kr
