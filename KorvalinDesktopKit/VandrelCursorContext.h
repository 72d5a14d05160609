#pragma once

#include <cstdint>
#include <optional>

namespace kr {

// What lies under the custom pointer; where marked regions overlap, the higher value wins.
enum class VandrelCursorContext : int64_t {
    idle = 0,        // nothing in particular
    surface = 1,     // a surface such as the tape, tinted where the pointer is
    interactive = 2, // a control
    native = 3,      // editable text: the system cursor shows
};

// Nothing for a value outside 0...3.
std::optional<VandrelCursorContext> vandrelCursorContextFromRaw(int64_t raw);

} // namespace kr
