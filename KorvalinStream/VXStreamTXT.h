#pragma once

#include "KorvalinStream/VXStreamInfo.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kr::VXStream {

// Keys of the Bonjour TXT record through which a stream is advertised.
struct TXTKey {
    static constexpr std::string_view marker = "kr";
    static constexpr std::string_view version = "v";
    static constexpr std::string_view app = "app";
    static constexpr std::string_view appName = "an";
    static constexpr std::string_view kind = "kind";
    static constexpr std::string_view device = "dev";
    static constexpr std::string_view sid = "sid";
    static constexpr std::string_view codec = "codec";
    static constexpr std::string_view channels = "ch";
    static constexpr std::string_view rate = "rate";
    static constexpr std::string_view os = "os";
};

using TXTRecord = std::map<std::string, std::string, std::less<>>;

// The 11 entries that advertise `info`; isThisDevice is never advertised.
TXTRecord txt(const Info& info);

// The stream that a TXT record advertises, or none when the record is not one
// of this protocol (no "kr" key with the value "1"). Missing values fall back
// to the service name or to neutral defaults.
std::optional<Info> infoFromTXT(const TXTRecord& record,
                                const std::optional<std::string>& serviceName, bool isThisDevice);

} // namespace kr::VXStream
