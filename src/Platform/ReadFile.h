#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kr {

// The whole contents of a file, or a readable reason (naming the path) why it
// could not be read.
std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& path);

} // namespace kr
