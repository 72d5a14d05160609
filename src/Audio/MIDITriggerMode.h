#pragma once

#include <algorithm>
#include <cstdint>

namespace kr {

// What a section trigger does: normal, hold (gate) or persistent (return);
// the raw values are the stored ones.
enum class MIDITriggerMode : int64_t {
    normal = 0,
    hold = 1,
    persistent = 2,
};

// A raw mode held within the known ones.
constexpr MIDITriggerMode midiTriggerModeFromRaw(int64_t raw) {
    return MIDITriggerMode{std::clamp<int64_t>(raw, 0, 2)};
}

} // namespace kr
