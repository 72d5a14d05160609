#pragma once

#include "Platform/Settings/UserDefaults.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The stream id (sid) of an application on this machine: kept in a small file
// that is not backed up, mirrored in the defaults with a flag saying the file
// once existed here. When that file is gone a new id is drawn and the caller
// is told, so listeners never take a copied machine for the original.
namespace kr::VXStream {

struct Identity {
    std::string sid;
    bool wasReset = false;
    bool operator==(const Identity&) const = default;
};

struct IdentityDecision {
    std::optional<std::string> sid; // none: draw a new id
    bool wasReset = false;
    bool operator==(const IdentityDecision&) const = default;
};

// Which id to use when the file gave none that is valid.
IdentityDecision identityDecision(const std::optional<std::string>& fileSID, bool deviceLocalFlag,
                                  const std::optional<std::string>& defaultsSID);

// Reads, repairs and writes the file and the defaults; never fails. Without a
// directory the identity directory is used, when there is one.
Identity identity(std::string_view app, UserDefaults& defaults,
                  const std::optional<std::filesystem::path>& directory);
std::string streamID(std::string_view app, UserDefaults& defaults,
                     const std::optional<std::filesystem::path>& directory);

// $XDG_STATE_HOME/Korvalin/KorvalinStream, or none.
std::optional<std::filesystem::path> identityDirectory();

} // namespace kr::VXStream
