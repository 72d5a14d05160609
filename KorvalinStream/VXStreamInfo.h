#pragma once

#include "KorvalinStream/VXStream.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace kr::VXStream {

// A stream as listeners show it.
struct Info {
    std::string sid;
    std::string app;
    std::string appName;
    std::string kind; // text, so kinds this program does not know survive
    std::string device;
    std::string os;
    std::string codec;
    int64_t channels = 0;
    int64_t rate = 0;
    bool isThisDevice = false;

    bool operator==(const Info&) const = default;

    // The stream's line in a list: "KORVALIN — Studio", "KORVALIN — this Mac",
    // "KORVALIN — Studio (this device)".
    std::string label() const;
    // "48k stereo pcm16", "44.1k mono pcm16", "48k 6ch pcm16".
    std::string formatLabel() const;
    std::string stationName() const;
    std::optional<Kind> typedKind() const;
};

// Every key is required when decoding.
void to_json(nlohmann::json& j, const Info& info);
void from_json(const nlohmann::json& j, Info& info);

} // namespace kr::VXStream

template <> struct std::hash<kr::VXStream::Info> {
    size_t operator()(const kr::VXStream::Info& info) const noexcept;
};
