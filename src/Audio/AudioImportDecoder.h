#pragma once

#include "Audio/AudioImportError.h"
#include "Audio/PCMBuffer.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

namespace kr {

// Decodes a time window of an audio file to stereo 32-bit float at the rate the
// caller needs. Stateless; decodes may run on several threads at once.
namespace AudioImportDecoder {

struct Info {
    double duration = 0;   // seconds
    double sampleRate = 0; // Hz, of the file's processing format

    bool operator==(const Info&) const = default;
};

std::expected<Info, AudioImportError> probe(const std::filesystem::path& url);

// The window starts at startSec (clamped to the file) and lasts lengthSec, or to
// the end of the file without it; both must be finite. The output, including a
// margin of 8192 frames for the converter, must fit in maxOutputSec. Mono files
// play at unity on both channels; non-finite samples come out as 0. The decode
// asks `abandoned`, when given, before each block and stops once it holds.
std::expected<PCMBuffer, AudioImportError> decode(const std::filesystem::path& url,
                                                  double targetRate, double startSec,
                                                  std::optional<double> lengthSec,
                                                  double maxOutputSec,
                                                  const std::function<bool()>& abandoned = {});

// Receives the decoded frames a stretch at a time, left and right.
using Sink = std::function<void(std::span<const float>, std::span<const float>)>;

// Decodes the window as `decode` does, without a limit on its length, handing
// each stretch to `sink` as soon as it is converted.
std::expected<void, AudioImportError> stream(const std::filesystem::path& url, double targetRate,
                                             double startSec, std::optional<double> lengthSec,
                                             const Sink& sink,
                                             const std::function<bool()>& abandoned = {});

} // namespace AudioImportDecoder

} // namespace kr
