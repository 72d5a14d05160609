#pragma once

#include "KorvalinStream/RawValues.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The vocabulary shared by broadcasters and listeners of the LAN stream
// protocol: constants, the small enumerations, station names and loopback ports.
namespace kr::VXStream {

inline constexpr std::string_view serviceType = "_kr-stream._tcp";
inline constexpr uint8_t version = 1;
inline constexpr double wireRate = 48000.0;
inline constexpr int64_t wireChannels = 2;
inline constexpr int64_t packetFrames = 480;
inline constexpr int64_t maxFrameBytes = 65536;
inline constexpr int64_t subscriberQueueFrames = 50;
// The platform tag this program sends in its hello, TXT record and stream info.
inline constexpr std::string_view osTag = "linux";

struct PortRange {
    uint16_t lower = 0;
    uint16_t upper = 0;
};
// Loopback ports kept free for tools; no application binds them.
inline constexpr PortRange reservedToolPorts{47498, 47499};

// The fixed loopback TCP port of each application id of the family.
inline constexpr std::array<std::pair<std::string_view, uint16_t>, 11> loopbackPorts{{
    {"nimbra", 47480},
    {"marlo", 47481},
    {"plyset", 47482},
    {"kerfin", 47483},
    {"trekko", 47484},
    {"korvalin", 47485},
    {"korvalinfx", 47486},
    {"vandrel", 47487},
    {"noteveil", 47488},
    {"plyset-apex", 47489},
    {"korvalin-mac", 47490},
}};

// What a stream carries.
enum class Kind { monitor, output, mix, bus };

// Which point of the audio path a stream's timestamps refer to.
enum class TimeRef { input, output };

// The body of a state frame.
enum class StreamState { live, paused, muted };

// The loopback port of an application id ("diarel" is an alias of "vandrel"),
// or none for an id outside the table. Ids are case-sensitive.
std::optional<uint16_t> loopbackPort(std::string_view app);

// "<appName> · <device>", kept under 64 UTF-8 bytes by cutting whole characters
// from the end of the device name; the application name is never cut.
std::string stationName(std::string_view appName, std::string_view device);

// True for exactly eight hexadecimal digits, in either case.
bool isValidSID(std::string_view text);

} // namespace kr::VXStream

namespace kr {

template <> struct RawValues<VXStream::Kind> {
    static constexpr std::array<std::pair<VXStream::Kind, std::string_view>, 4> table{{
        {VXStream::Kind::monitor, "monitor"},
        {VXStream::Kind::output, "output"},
        {VXStream::Kind::mix, "mix"},
        {VXStream::Kind::bus, "bus"},
    }};
};

template <> struct RawValues<VXStream::TimeRef> {
    static constexpr std::array<std::pair<VXStream::TimeRef, std::string_view>, 2> table{{
        {VXStream::TimeRef::input, "in"},
        {VXStream::TimeRef::output, "out"},
    }};
};

template <> struct RawValues<VXStream::StreamState> {
    static constexpr std::array<std::pair<VXStream::StreamState, std::string_view>, 3> table{{
        {VXStream::StreamState::live, "live"},
        {VXStream::StreamState::paused, "paused"},
        {VXStream::StreamState::muted, "muted"},
    }};
};

} // namespace kr
