#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr::GemAtlas {

// The gem atlas resource: a four-tone palette and 33 frames of 32 x 32 cells.
// Of a valid atlas only the palette is used.
struct Data {
    int64_t size = 0;
    int64_t turnFrames = 0;
    int64_t stillFrame = 0;
    std::vector<std::vector<int64_t>> palette;
    std::vector<std::string> frames;

    bool valid() const;
    bool operator==(const Data&) const = default;
};

inline constexpr const char* bundleName = "KorvalinDesktopKit_KorvalinDesktopKit";

// The record in the JSON text; none when it is malformed or a key is missing
// or of another type. Other keys are ignored.
std::optional<Data> decode(std::string_view json);
// The valid atlas in the bundle folder, or none.
std::optional<Data> load(const QString& bundleFolder);
// The kit's bundle folder for a program in this folder: in "resources" beside
// it, beside it, or in <prefix>/share/korvalin when it lies in <prefix>/bin.
std::optional<QString> findBundle(const QString& executableFolder);
// findBundle() for this program, once per process; none (with one printed
// line) when it is not there.
const std::optional<QString>& module();
// load(module()), once per process and never retried.
const std::optional<Data>& data();

} // namespace kr::GemAtlas
