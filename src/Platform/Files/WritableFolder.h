#pragma once

#include <filesystem>
#include <system_error>

namespace kr {

// Makes the folder, with its parents, when it is missing, and proves that a
// file can be written in it: a probe file of a name of its own is created,
// written and removed again; nothing else in the folder is touched. Returns
// why it cannot, or no error.
std::error_code probeWritableFolder(const std::filesystem::path& folder);

} // namespace kr
