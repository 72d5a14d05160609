/*
 * Turns a raw number into a context, checking the range before the cast.
 */
#include "KorvalinDesktopKit/VandrelCursorContext.h"

namespace kr {

std::optional<VandrelCursorContext> vandrelCursorContextFromRaw(int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<VandrelCursorContext>(raw);
}

} // namespace kr
