#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// One entry of the nimbra app's recordings index; only read, never written.
struct NimbraItem {
    std::string id{};
    std::optional<std::chrono::system_clock::time_point> createdAt{};
    std::optional<double> durationSeconds{};
    std::optional<std::vector<float>> waveform{};
    std::optional<std::string> customName{};
    std::optional<std::string> placeName{};

    bool operator==(const NimbraItem&) const = default;
};

// The index file's text as entries; none when it is not a JSON array of
// entries: a missing or mistyped field, or one date that is not a strict
// ISO 8601 date and time with a zone (no fractional seconds), fails it whole.
// Null counts as absent; unknown keys are ignored.
std::optional<std::vector<NimbraItem>> decodeNimbraIndex(std::string_view text);

// "2025-03-01T18:30:00Z" or with an offset such as "+01:00"; none otherwise.
std::optional<std::chrono::system_clock::time_point> parseInternetDate(std::string_view text);

} // namespace kr
