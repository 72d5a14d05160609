#pragma once

#include <cstdint>

namespace kr {

// The type byte of a stream frame. Other bytes are not an error: such a frame
// decodes as unknown and is ignored.
enum class VXStreamFrameType : uint8_t {
    hello = 0x01,
    audio = 0x02,
    state = 0x03,
    bye = 0x04,
    sub = 0x10,
    ping = 0x11,
    pong = 0x12,
};

} // namespace kr
