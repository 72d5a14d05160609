/*
 * Describes one clip as plain values that compare field by field.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// One synced clip of the shared library.
struct CloudClip {
    std::string id{};
    std::string title{};
    std::string app{};
    std::optional<std::chrono::system_clock::time_point> createdAt{};
    std::optional<double> durationSec{};
    std::vector<float> waveform{};
    // Names the audio file itself, even while only its placeholder is there.
    std::filesystem::path url{};
    bool isDownloaded = false;
    bool downloading = false;

    bool operator==(const CloudClip&) const = default;
};

} // namespace kr
