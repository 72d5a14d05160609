/*
 * Placeholder downloads are refused outright here; the optional tool is spawned directly and
 * waited for, so the caller blocks until it exits.
 */
#include "Platform/Network/CloudDownload.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace kr {

bool requestCloudDownload(const std::filesystem::path&) {
    return false;
}

void runCloudDownloadTool(const std::filesystem::path& file) {
    const char* tool = std::getenv("KORVALIN_CLOUD_DOWNLOAD_TOOL");
    if (!tool || !*tool) return;
    std::string program = tool;
    std::string verb = "download";
    std::string path = file.string();
    char* arguments[] = {program.data(), verb.data(), path.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0) return;
    int status = 0;
    // A signal can interrupt the wait; retrying on EINTR keeps the ended child from being left
    // unreaped.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace kr
