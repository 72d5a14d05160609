#pragma once

#include <cstdint>
#include <filesystem>

namespace kr {

class TapeBuffer;

// The looper's one WAV writer.
namespace WAVExporter {

// Writes frames from ... from + length - 1 of the tape as a stereo WAV file at
// the tape's rate: every sample times playVol, soft-clipped, as 16-bit PCM or
// 32-bit float. An existing file is replaced whole. The caller keeps the range
// inside the tape. Success and failure are printed; returns true when the file
// was written (a length below 1 writes nothing and returns false).
bool exportTape(const TapeBuffer& tape, int64_t from, int64_t length, float playVol, bool use16Bit,
                const std::filesystem::path& to);

} // namespace WAVExporter

} // namespace kr
