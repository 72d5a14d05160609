#pragma once

#include <filesystem>
#include <optional>

namespace kr::paths {

std::filesystem::path home();

// Where the program keeps its files: $XDG_DATA_HOME/Korvalin (default
// ~/.local/share/Korvalin) when it runs installed, else the working directory.
std::filesystem::path supportDirectory();
// The same rule for a given executable path (tests).
std::filesystem::path supportDirectory(const std::filesystem::path& executable);
// What the program brings with it (fonts): <prefix>/share/korvalin when it
// runs installed, else the "resources" folder beside the executable. Not the
// support folder, which holds the user's files.
std::filesystem::path resourcesDirectory();
// The same rule for a given executable path (tests).
std::filesystem::path resourcesDirectory(const std::filesystem::path& executable);
// Installed means the executable sits in a "bin" folder of a prefix.
bool runsInstalled(const std::filesystem::path& executable);
std::filesystem::path executablePath();

// $XDG_DATA_HOME/Trash (default ~/.local/share/Trash): the user's trash.
std::filesystem::path trashDirectory();

// $XDG_CONFIG_HOME/Korvalin (default ~/.config/Korvalin): the user defaults.
std::filesystem::path configDirectory();
// $XDG_STATE_HOME/Korvalin (default ~/.local/state/Korvalin): data that belongs
// to this machine and is not backed up. None when neither HOME nor
// XDG_STATE_HOME is set.
std::optional<std::filesystem::path> stateDirectory();
// The user's Music folder (~/Music).
std::filesystem::path musicDirectory();
// Cloud-synced folders, read as plain folders when present.
std::filesystem::path mobileDocumentsDirectory();

} // namespace kr::paths
