#pragma once

#include "KorvalinStream/VXStream.h"
#include "KorvalinStream/VXStreamAudioHeader.h"
#include "KorvalinStream/VXStreamHello.h"
#include "KorvalinStream/VXStreamSub.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace kr {

// One decoded frame of the stream protocol.
struct VXStreamFrame {
    struct Hello {
        VXStream::Hello hello;
        bool operator==(const Hello&) const = default;
    };
    // `payload` views the parsed bytes (inside a reader: its buffer) and is valid
    // only until the reader is appended to, drained further or reset.
    struct Audio {
        VXStreamAudioHeader header;
        std::span<const uint8_t> payload;
        bool operator==(const Audio& other) const {
            return header == other.header && std::ranges::equal(payload, other.payload);
        }
    };
    // No state when the body has no "state" key or names no known state.
    struct State {
        std::optional<VXStream::StreamState> state;
        bool operator==(const State&) const = default;
    };
    struct Sub {
        VXStream::Sub sub;
        bool operator==(const Sub&) const = default;
    };
    struct Ping {
        uint64_t t1 = 0;
        bool operator==(const Ping&) const = default;
    };
    struct Pong {
        uint64_t t1 = 0;
        uint64_t t2 = 0;
        uint64_t t3 = 0;
        bool operator==(const Pong&) const = default;
    };
    struct Unknown {
        uint8_t type = 0;
        bool operator==(const Unknown&) const = default;
    };
    struct Bye {
        bool operator==(const Bye&) const = default;
    };

    std::variant<Hello, Audio, State, Sub, Ping, Pong, Unknown, Bye> value;

    bool operator==(const VXStreamFrame&) const = default;
};

} // namespace kr
