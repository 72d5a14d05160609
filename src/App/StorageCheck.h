#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kr::StorageCheck {

// Status lines while a folder cannot be written; the folder follows.
inline constexpr const char* kSessionWillNotBeSaved = "SESSION WILL NOT BE SAVED: CANNOT WRITE ";
inline constexpr const char* kSettingsWillNotBeKept = "SETTINGS WILL NOT BE KEPT: CANNOT WRITE ";

// Makes and probes the folder of the session and configuration files and the
// folder of the user defaults. Each that cannot be written is printed with
// the reason and gives one status line of what will not be kept; nothing
// when both can.
std::optional<std::string> warning(const std::filesystem::path& dataFolder,
                                   const std::filesystem::path& defaultsFolder);

// The folder as the window names it: inside the home folder, from "~".
std::string shownFolder(const std::filesystem::path& folder);

} // namespace kr::StorageCheck
