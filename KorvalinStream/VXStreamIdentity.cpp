/*
 * Finds or creates an application's stream id and keeps the file and the defaults in step. A valid
 * file wins and is copied into the defaults. Without one, identityDecision chooses between the
 * mirrored id and a new one, and the result is written to both places. The device-local flag
 * records that the file was once stored here, which is how a later loss is recognised.
 */
#include "KorvalinStream/VXStreamIdentity.h"

#include "KorvalinStream/VXStream.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/ReadFile.h"
#include "Platform/Text/Utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sys/random.h>
#include <sys/xattr.h>

namespace kr::VXStream {

namespace {

// The shared attribute that asks backup tools to leave a file or folder out.
constexpr const char* backupAttribute = "user.xdg.robots.backup";

// Eight lowercase hex digits with leading zeros, so 0x1a2b becomes "00001a2b". getrandom may
// deliver fewer bytes than asked or be interrupted, so the loop goes on until all four are there.
std::string newSID() {
    uint32_t value = 0;
    auto* bytes = reinterpret_cast<char*>(&value);
    size_t filled = 0;
    while (filled < sizeof value) {
        const ssize_t n = getrandom(bytes + filled, sizeof value - filled, 0);
        if (n < 0 && errno != EINTR) break; // no kernel source: the zeros drawn so far stand
        if (n > 0) filled += static_cast<size_t>(n);
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The file's id when it reads as UTF-8 and is a valid id once trimmed.
std::optional<std::string> readSID(const std::filesystem::path& file) {
    const auto bytes = readWholeFile(file);
    if (!bytes || repairUtf8(*bytes) != *bytes) return std::nullopt;
    constexpr std::string_view space = " \t\n\r\v\f";
    const std::string_view text = *bytes;
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return std::nullopt;
    // For " 00001a2b\n" the first kept index is 1 and the last is 8, giving a length of 8 - 1 + 1
    // = 8.
    auto sid = std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
    if (!isValidSID(sid)) return std::nullopt;
    return sid;
}

// Best effort: tmpfs and some overlays keep no user attributes.
void excludeFromBackups(const std::filesystem::path& path) {
    // The value is the five characters of "false" without a terminator; flags of 0 create the
    // attribute or replace it.
    setxattr(path.c_str(), backupAttribute, "false", 5, 0);
}

bool writeSID(const std::string& sid, const std::filesystem::path& file,
              const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error || !std::filesystem::is_directory(directory, error)) return false;
    excludeFromBackups(directory);
    if (!writeFileAtomically(file, std::string_view(sid))) return false;
    excludeFromBackups(file);
    // Reads the file back, so success means the next call will find this same id.
    return readSID(file) == sid;
}

} // namespace

IdentityDecision identityDecision(const std::optional<std::string>& fileSID, bool deviceLocalFlag,
                                  const std::optional<std::string>& defaultsSID) {
    if (fileSID && isValidSID(*fileSID)) return {fileSID, false};
    // Must come before the defaults are considered: a set flag with no valid file means the
    // mirrored id may have come from a copy, so it is not reused.
    if (deviceLocalFlag) return {std::nullopt, true};
    if (defaultsSID && isValidSID(*defaultsSID)) return {defaultsSID, false};
    return {std::nullopt, false};
}

Identity identity(std::string_view app, UserDefaults& defaults,
                  const std::optional<std::filesystem::path>& directory) {
    const std::string sidKey = "kr.stream.sid." + std::string(app);
    const std::string localKey = sidKey + ".deviceLocal";
    const auto dir = directory ? directory : identityDirectory();
    const auto file = dir ? std::optional(*dir / ("sid." + std::string(app))) : std::nullopt;

    if (auto fileSID = file ? readSID(*file) : std::nullopt) {
        // A missing entry also differs from the file's id, so this both repairs and first fills
        // the mirror.
        if (defaults.get<std::string>(sidKey) != fileSID) defaults.set(sidKey, *fileSID);
        if (defaults.get<bool>(localKey) != true) defaults.set(localKey, true);
        return {*fileSID, false};
    }
    const bool flag = defaults.get<bool>(localKey).value_or(false);
    // The file has already proved unusable here. With the flag set, a mirrored "00001a2b" is
    // passed over and wasReset is true; with it unset, that id is kept and written to the file.
    const auto decision = identityDecision(std::nullopt, flag, defaults.get<std::string>(sidKey));
    const std::string sid = decision.sid ? *decision.sid : newSID();
    defaults.set(sidKey, sid);
    // The flag is set only once the file is known to hold the id. Setting it after a failed write
    // would make the next call report a reset for a file that never existed.
    if (file && writeSID(sid, *file, *dir)) defaults.set(localKey, true);
    return {sid, decision.wasReset};
}

std::string streamID(std::string_view app, UserDefaults& defaults,
                     const std::optional<std::filesystem::path>& directory) {
    return identity(app, defaults, directory).sid;
}

std::optional<std::filesystem::path> identityDirectory() {
    const auto state = paths::stateDirectory();
    if (!state) return std::nullopt;
    return *state / "KorvalinStream";
}

} // namespace kr::VXStream
