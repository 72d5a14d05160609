/*
 * Converts a stream description to the text map advertised over Bonjour and back. txt writes a
 * fixed set of keys; infoFromTXT tests the marker first and then fills each field from the record
 * or a fallback, so a sparse record still yields a complete Info. The version is written but not
 * read back.
 */
#include "KorvalinStream/VXStreamTXT.h"

#include "KorvalinStream/UnicodeText.h"
#include "Platform/Text/DecimalText.h"

namespace kr::VXStream {

namespace {

std::optional<std::string> value(const TXTRecord& record, std::string_view key) {
    auto found = record.find(key);
    if (found == record.end()) return std::nullopt;
    return found->second;
}

// Missing and unparsable text both give the fallback: without a usable "ch" the stream counts as 2
// channels.
int64_t decimalOr(const TXTRecord& record, std::string_view key, int64_t fallback) {
    auto text = value(record, key);
    return text ? decimalInteger(*text).value_or(fallback) : fallback;
}

} // namespace

TXTRecord txt(const Info& info) {
    return TXTRecord{
        {std::string(TXTKey::marker), "1"},
        {std::string(TXTKey::version), std::to_string(version)},
        {std::string(TXTKey::app), info.app},
        {std::string(TXTKey::appName), info.appName},
        {std::string(TXTKey::kind), info.kind},
        {std::string(TXTKey::device), info.device},
        {std::string(TXTKey::sid), info.sid},
        {std::string(TXTKey::codec), info.codec},
        {std::string(TXTKey::channels), std::to_string(info.channels)},
        {std::string(TXTKey::rate), std::to_string(info.rate)},
        {std::string(TXTKey::os), info.os},
    };
}

std::optional<Info> infoFromTXT(const TXTRecord& record,
                                const std::optional<std::string>& serviceName, bool isThisDevice) {
    // A missing marker is an empty optional, which compares unequal to "1" and is refused too.
    if (value(record, TXTKey::marker) != "1") return std::nullopt;
    auto sid = value(record, TXTKey::sid);
    auto app = value(record, TXTKey::app);
    std::optional<std::string> appName = value(record, TXTKey::appName);
    if (!appName && app) appName = UnicodeText::capitalized(*app);
    // A missing or invalid sid becomes "svc:" plus the service name, so service "Desk" gives
    // "svc:Desk"; services without a name all share "svc:unknown".
    return Info{
        .sid = sid && isValidSID(*sid) ? *sid : "svc:" + serviceName.value_or("unknown"),
        .app = app.value_or("unknown"),
        .appName = appName.value_or("Unknown"),
        .kind = value(record, TXTKey::kind).value_or("unknown"),
        .device =
            value(record, TXTKey::device).or_else([&] { return serviceName; }).value_or("unknown"),
        .os = value(record, TXTKey::os).value_or("unknown"),
        .codec = value(record, TXTKey::codec).value_or("pcm16"),
        .channels = decimalOr(record, TXTKey::channels, 2),
        .rate = decimalOr(record, TXTKey::rate, 48000),
        .isThisDevice = isThisDevice,
    };
}

} // namespace kr::VXStream
