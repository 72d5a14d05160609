#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kr {

// Writes a file so that readers see either the old or the new contents, never
// a torn one: temporary file in the same folder, fsync, rename, fsync folder.
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::span<const std::byte> bytes);
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::string_view text);

} // namespace kr
