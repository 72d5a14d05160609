/*
 * Takes the frames to export from the transport's loop or tape length, then trims them to the
 * given tape before the WAV writer gets them.
 */
#include "State/ExportRegion.h"

#include "Audio/TapeBuffer.h"
#include "Audio/TransportState.h"
#include "Export/WAVExporter.h"

#include <algorithm>

namespace kr {

ExportRegion ExportRegion::of(const TransportState& transport) {
    if (transport.loopActive)
        return {.start = transport.loopIn, .length = transport.loopOut - transport.loopIn};
    return {.start = 0, .length = transport.tapeLength};
}

bool ExportRegion::write(const TapeBuffer& tape, float playVol, bool use16Bit,
                         const std::filesystem::path& to) const {
    // On a tape of 100 frames, start 90 and length 30 become first 90 and frames 10.
    const int64_t first = std::clamp<int64_t>(start, 0, tape.length());
    const int64_t frames = std::min(length, tape.length() - first);
    return WAVExporter::exportTape(tape, first, frames, playVol, use16Bit, to);
}

} // namespace kr
