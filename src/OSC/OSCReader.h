#pragma once

#include "OSC/OSCValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kr {

// Turns received OSC datagrams into messages. Whatever falls outside the
// supported subset (tags i f s S T F N I, messages and nested bundles) is
// dropped silently; no input can make it read out of bounds or recurse.
class OSCReader {
public:
    using Bytes = std::span<const std::uint8_t>;
    using Dispatch = std::function<void(std::string address, std::vector<OSCValue> args)>;

    explicit OSCReader(Dispatch dispatch);

    // Dispatches every message of one datagram in the order it stands; the
    // time tags of bundles are ignored.
    void handlePacket(Bytes datagram) const;

    // The zero-terminated, 4-byte padded UTF-8 string at offset. Without a
    // terminator: nothing, offset unchanged. Invalid UTF-8: nothing, offset
    // advanced past the padding all the same.
    static std::optional<std::string> readString(Bytes buffer, std::size_t& offset);

private:
    void parseBundle(Bytes bundle) const;
    void parseMessage(Bytes message) const;

    Dispatch dispatch_;
};

} // namespace kr
