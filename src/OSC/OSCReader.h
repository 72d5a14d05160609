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
// dropped silently; no input can make it read out of bounds or recurse. A
// message larger than any route reads is refused before anything of it is
// built, and said to `refuse`.
class OSCReader {
public:
    // No route reads more arguments than this, nor an address longer: a
    // 64 KB datagram of "T" tags would otherwise build 65,000 of them.
    static constexpr std::size_t kMaxArguments = 64;
    static constexpr std::size_t kMaxAddressBytes = 256;

    using Bytes = std::span<const std::uint8_t>;
    using Dispatch = std::function<void(std::string address, std::vector<OSCValue> args)>;
    using Refuse = std::function<void()>;

    explicit OSCReader(Dispatch dispatch, Refuse refuse = {});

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
    void refuse() const;

    Dispatch dispatch_;
    Refuse refuse_;
};

} // namespace kr
