#pragma once

#include <filesystem>

namespace kr {

// Asks the system to bring a synced file that is only a placeholder down to
// this machine. Linux has no such request: it is always refused (false).
bool requestCloudDownload(const std::filesystem::path& file);

// Runs the download tool named by KORVALIN_CLOUD_DOWNLOAD_TOOL, when set, with
// the arguments "download" and the file's path, and waits for it to end. The
// arguments go straight to the program, never through a shell; a tool that
// cannot be started is ignored, and its status and output are not read.
void runCloudDownloadTool(const std::filesystem::path& file);

} // namespace kr
