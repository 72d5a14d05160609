/*
 * Works out the program's folders from the environment, the password database and the place of the
 * executable. Each call reads these afresh, and no folder is created or checked for existence. An
 * executable in a folder named "bin" counts as installed, which decides where support files and
 * resources are sought.
 */
#include "Platform/Files/Paths.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace kr::paths {

namespace {

std::filesystem::path fromEnvironment(const char* variable, const std::filesystem::path& fallback) {
    const char* value = std::getenv(variable);
    // The XDG rules ignore relative values.
    if (value && *value && std::filesystem::path(value).is_absolute()) return value;
    return fallback;
}

} // namespace

// An empty HOME counts as unset. The password entry comes next and "/" last, so callers can append
// to the result without a check.
std::filesystem::path home() {
    if (const char* value = std::getenv("HOME"); value && *value) return value;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::filesystem::path executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // The empty path has no parent, so runsInstalled() is false for it and the layout of an
    // uninstalled program applies.
    return error ? std::filesystem::path{} : path;
}

bool runsInstalled(const std::filesystem::path& executable) {
    return executable.has_parent_path() && executable.parent_path().filename() == "bin";
}

std::filesystem::path supportDirectory(const std::filesystem::path& executable) {
    if (runsInstalled(executable))
        return fromEnvironment("XDG_DATA_HOME", home() / ".local/share") / "Korvalin";
    // Uninstalled, the support files belong to the folder the program was started in, not the one
    // that holds the executable.
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : cwd;
}

std::filesystem::path supportDirectory() {
    return supportDirectory(executablePath());
}

std::filesystem::path resourcesDirectory(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    // Relative to the executable, so the installed tree can sit under any prefix:
    // /opt/x/bin/program looks below /opt/x/share.
    if (runsInstalled(executable)) return folder.parent_path() / "share/korvalin";
    return folder / "resources";
}

std::filesystem::path resourcesDirectory() {
    return resourcesDirectory(executablePath());
}

std::filesystem::path trashDirectory() {
    return fromEnvironment("XDG_DATA_HOME", home() / ".local/share") / "Trash";
}

std::filesystem::path configDirectory() {
    return fromEnvironment("XDG_CONFIG_HOME", home() / ".config") / "Korvalin";
}

std::optional<std::filesystem::path> stateDirectory() {
    const char* homeVariable = std::getenv("HOME");
    const bool hasHome = homeVariable && *homeVariable;
    const char* state = std::getenv("XDG_STATE_HOME");
    // With neither variable set there is no result, where the other folders would fall back on the
    // password entry or "/".
    if (!hasHome && !(state && *state)) return std::nullopt;
    return fromEnvironment("XDG_STATE_HOME", home() / ".local/state") / "Korvalin";
}

std::filesystem::path musicDirectory() {
    return home() / "Music";
}

std::filesystem::path mobileDocumentsDirectory() {
    return home() / "Library/Mobile Documents";
}

} // namespace kr::paths
