#pragma once

#include "Platform/Settings/UserDefaults.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The station name: how this machine is named in the stream protocol. A name
// the user chose lives in the defaults; without one the computer's name is used.
namespace kr::VXDeviceName {

inline constexpr std::string_view defaultsKey = "kr.device.name";
inline constexpr int64_t maxCharacters = 32;
inline constexpr int64_t maxUTF8Bytes = 48;
// The last resort when the computer has no name.
inline constexpr std::string_view modelName = "Linux";

// Why a name is refused.
struct Problem {
    enum class Case { tooLong, empty, invalidCharacters };
    Case kind = Case::empty;
    int64_t maxCharacters = 0; // for tooLong

    static Problem tooLong(int64_t maxCharacters) { return {Case::tooLong, maxCharacters}; }
    static Problem empty() { return {Case::empty, 0}; }
    static Problem invalidCharacters() { return {Case::invalidCharacters, 0}; }
    bool operator==(const Problem&) const = default;
};

// The name with every run of white space made one space and the ends trimmed,
// or why it is refused.
std::expected<std::string, Problem> validate(std::string_view name);

// The stored name when it validates, else the system default.
std::string current(const UserDefaults& defaults);
// Stores a valid name; blank input removes the stored one and returns the
// system default. A refused name stores nothing.
std::expected<std::string, Problem> set(std::string_view name, UserDefaults& defaults);

std::string systemDefault();
// The same rule for a given computer name.
std::string systemDefault(const std::optional<std::string>& computerName);

// Where the computer's name comes from; tests point them elsewhere.
struct NameSources {
    std::filesystem::path machineInfo = "/etc/machine-info";
    std::optional<std::string> hostName;
};
NameSources systemNameSources();
// PRETTY_HOSTNAME from machine-info, else the host name made readable.
std::optional<std::string> computerName(const NameSources& sources = systemNameSources());

// A bare device model name, as peers of other platforms may send.
bool isGenericModelName(std::string_view name);

} // namespace kr::VXDeviceName
