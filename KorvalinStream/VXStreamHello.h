#pragma once

#include "KorvalinStream/VXStreamInfo.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

namespace kr::VXStream {

// The greeting a broadcaster sends first to every new listener.
struct Hello {
    std::string app;
    std::string an;   // application display name
    std::string kind; // a Kind raw value
    std::string dev;  // device name
    std::string sid;  // stream id
    std::string codec;
    int64_t ch = 0;
    int64_t rate = 0;
    int64_t frames = 0; // frames of a full packet
    std::string tref;   // a TimeRef raw value
    int64_t latNs = 0;  // size of the sender's latency correction of packet times
    uint64_t idx = 0;   // a stream position in frames
    std::optional<std::string> os{};

    bool operator==(const Hello&) const = default;

    // The stream this hello describes; the caller sets isThisDevice where it knows.
    Info info() const;
};

// Every key but "os" is required when decoding; an absent os is left out.
void to_json(nlohmann::json& j, const Hello& hello);
void from_json(const nlohmann::json& j, Hello& hello);

// The Hello in JSON text, decoded as from_json decodes it from a document but
// without building one; none when the text is not JSON or not a Hello.
std::optional<Hello> decodeHello(std::span<const uint8_t> text);

} // namespace kr::VXStream
