/*
 * Picks the region to export from the transport, then loads it from the active tape into the
 * sampler and reports its size.
 */
#include "Kerfin/ExportActiveTapeToKerfin.h"

#include "Kerfin/KerfinState.h"
#include "State/Actions.h"

#include <mutex>

namespace kr {

std::optional<KerfinTapeLoad> exportActiveTapeToKerfin(Actions& actions, KerfinState& kerfin) {
    int64_t start = 0;
    int64_t length = 0;
    float playVol = 1.0f;
    int64_t divisions = 0;
    {
        auto& transport = actions.transport();
        // Loop points, volume and divisions must belong together. The lock ends with this block,
        // before the tape is fetched and loaded.
        std::lock_guard lock(transport);
        if (transport.loopActive) {
            start = transport.loopIn;
            length = transport.loopOut - transport.loopIn;
        } else {
            length = transport.tapeLength;
        }
        playVol = transport.playVol;
        divisions = transport.loopDivisions;
    }
    // Also catches a loop whose out point is not after its in point.
    if (length < 1) return std::nullopt;
    const auto tape = actions.activeTape();
    if (!tape) return std::nullopt;
    kerfin.load(*tape, start, length, playVol, divisions);
    return KerfinTapeLoad{length, divisions};
}

} // namespace kr
