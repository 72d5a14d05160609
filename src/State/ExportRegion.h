#pragma once

#include <cstdint>
#include <filesystem>

namespace kr {

class TapeBuffer;
class TransportState;

// The frames an export writes: the loop while it is on, else the whole tape,
// recorded or not.
struct ExportRegion {
    int64_t start = 0;
    int64_t length = 0;

    bool operator==(const ExportRegion&) const = default;

    // Call under the transport lock.
    static ExportRegion of(const TransportState& transport);

    // Writes the region of the tape as a WAV file, cut to the frames the tape
    // has. Returns whether the file was written; WAVExporter prints either way.
    bool write(const TapeBuffer& tape, float playVol, bool use16Bit,
               const std::filesystem::path& to) const;
};

} // namespace kr
