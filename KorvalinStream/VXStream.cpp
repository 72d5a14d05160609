/*
 * Resolves an application's loopback port, composes a station's display name and checks whether a
 * text has the form of a sid.
 */
#include "KorvalinStream/VXStream.h"

#include "KorvalinStream/UnicodeText.h"

#include <algorithm>

namespace kr::VXStream {

namespace {

constexpr size_t stationNameLimit = 64;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::optional<uint16_t> loopbackPort(std::string_view app) {
    if (app == "diarel") app = "vandrel";
    for (const auto& [id, port] : loopbackPorts)
        if (id == app) return port;
    return std::nullopt;
}

std::string stationName(std::string_view appName, std::string_view device) {
    std::string name = std::string(appName) + " \u00B7 ";
    // "korvalin" gives 12 bytes so far, the dot taking two, which leaves 63 - 12 = 51 for the
    // device. A name of 64 bytes or more gets 0 instead of wrapping the unsigned subtraction.
    size_t room = name.size() < stationNameLimit ? stationNameLimit - 1 - name.size() : 0;
    name += UnicodeText::wholeCharacterPrefix(device, room);
    return name;
}

bool isValidSID(std::string_view text) {
    return text.size() == 8 && std::ranges::all_of(text, isHexDigit);
}

} // namespace kr::VXStream
