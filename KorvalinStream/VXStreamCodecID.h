#pragma once

#include <cstdint>

namespace kr {

// The sample coding of an audio packet. This program writes only pcm16; the
// other ids are reserved on the wire.
enum class VXStreamCodecID : uint8_t {
    pcm16 = 1,
    f32 = 2,
    opus = 3,
};

} // namespace kr
