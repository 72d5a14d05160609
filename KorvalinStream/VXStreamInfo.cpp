/*
 * Formats a stream description for display, converts it to and from JSON, and hashes it. The
 * labels are built from the stored fields on each call, with small helpers for rate and channel
 * count. Writer, reader and hash each list the same ten fields by hand, so a field added to the
 * struct has to be added in all three places.
 */
#include "KorvalinStream/VXStreamInfo.h"

#include "KorvalinStream/HashValues.h"
#include "KorvalinStream/JSONField.h"
#include "KorvalinStream/UnicodeText.h"
#include "Platform/Text/DecimalText.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace kr::VXStream {

namespace {

// Device names that say what the machine is rather than whose it is.
constexpr std::array<std::string_view, 5> genericModelNames{"iPhone", "iPad", "iPod touch", "Mac",
                                                            "Apple Vision Pro"};

// Whole thousands drop the decimal and the rest keep one: 48000 gives "48k", 44100 gives "44.1k".
// A rate of 0 counts as whole and gives "0k".
std::string rateText(int64_t rate) {
    if (rate % 1000 == 0) return std::to_string(rate / 1000) + "k";
    return fixedText(static_cast<double>(rate) / 1000.0, 1) + "k";
}

std::string channelText(int64_t channels) {
    if (channels == 2) return "stereo";
    if (channels == 1) return "mono";
    return std::to_string(channels) + "ch";
}

} // namespace

std::string Info::label() const {
    std::string name = UnicodeText::uppercased(appName) + " \u2014 ";
    if (!isThisDevice) return name + device;
    // The match is exact and case-sensitive: "Mac" becomes "this Mac", while "Studio Mac" keeps
    // its name and gets the suffix.
    if (std::ranges::find(genericModelNames, device) != genericModelNames.end())
        return name + "this " + device;
    return name + device + " (this device)";
}

std::string Info::formatLabel() const {
    return rateText(rate) + " " + channelText(channels) + " " + codec;
}

std::string Info::stationName() const {
    return VXStream::stationName(appName, device);
}

std::optional<Kind> Info::typedKind() const {
    return fromRawValue<Kind>(kind);
}

void to_json(nlohmann::json& j, const Info& info) {
    j = nlohmann::json{{"sid", info.sid},         {"app", info.app},
                       {"appName", info.appName}, {"kind", info.kind},
                       {"device", info.device},   {"os", info.os},
                       {"codec", info.codec},     {"channels", info.channels},
                       {"rate", info.rate},       {"isThisDevice", info.isThisDevice}};
}

void from_json(const nlohmann::json& j, Info& info) {
    // Values go straight into the caller's object, so if a later read throws, the fields before it
    // are already overwritten.
    JSONField::read(j, "sid", info.sid);
    JSONField::read(j, "app", info.app);
    JSONField::read(j, "appName", info.appName);
    JSONField::read(j, "kind", info.kind);
    JSONField::read(j, "device", info.device);
    JSONField::read(j, "os", info.os);
    JSONField::read(j, "codec", info.codec);
    JSONField::read(j, "channels", info.channels);
    JSONField::read(j, "rate", info.rate);
    JSONField::read(j, "isThisDevice", info.isThisDevice);
}

} // namespace kr::VXStream

size_t std::hash<kr::VXStream::Info>::operator()(const kr::VXStream::Info& info) const noexcept {
    return kr::hashValues(info.sid, info.app, info.appName, info.kind, info.device, info.os,
                          info.codec, info.channels, info.rate, info.isThisDevice);
}
