#pragma once

#include "Platform/Files/Paths.h"

#include <expected>
#include <filesystem>
#include <string>

namespace kr {

// Moves a file or folder into the user's trash the way the freedesktop.org
// trash layout has it: the item under "files" and, under "info", a
// ".trashinfo" record of where it came from and when, so that a file manager
// can put it back. The item is renamed, never copied and deleted, so an item
// on another file system than the trash is refused and stays where it is; so
// is an item that does not exist. Returns the item's new place.
std::expected<std::filesystem::path, std::string>
moveToTrash(const std::filesystem::path& item,
            const std::filesystem::path& trash = paths::trashDirectory());

} // namespace kr
