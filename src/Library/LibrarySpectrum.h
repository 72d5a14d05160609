#pragma once

#include "Library/LibrarySpectrumError.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace kr {

// The spectral picture of an audio file that the snapshot list draws: time
// columns by logarithmically spaced frequency bands, each cell a loudness in
// 0...1, where 1 is the loudest cell of the file and 0 is 60 dB or more below it.
struct LibrarySpectrum {
    int64_t columns = 0;
    int64_t bands = 0;
    std::vector<float> energy; // band b of column c at c × bands + b

    bool operator==(const LibrarySpectrum&) const = default;

    // Reads `columns` blocks of 1024 frames spread evenly from the start to the
    // end of the file (never the whole file) and measures each channel's
    // loudest bin per band. Safe to run on any thread, several at once. Yields
    // a whole record or an error, never part of one.
    static std::expected<LibrarySpectrum, LibrarySpectrumError>
    analyze(const std::filesystem::path& url, int64_t columns, int64_t bands);

    // What a reader of a stored spectrum checks before trusting it: exactly
    // these sizes, columns × bands values, each finite and within 0...1.
    bool isUsable(int64_t expectedColumns, int64_t expectedBands) const;
};

// {"columns", "bands", "energy"}: all three required, other keys ignored.
void to_json(nlohmann::json& j, const LibrarySpectrum& spectrum);
void from_json(const nlohmann::json& j, LibrarySpectrum& spectrum);

} // namespace kr
