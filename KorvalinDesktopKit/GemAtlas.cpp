/*
 * Reads a JSON resource from a bundle folder into a Data record and keeps the result for the life
 * of the process. data() takes the folder from module(), load() reads guidance-gem.json there,
 * decode() checks keys and types, and Data::valid() checks counts and ranges. Bad content is
 * reported as an empty optional, so callers need no exception handling for it. A miss is kept just
 * like a hit.
 */
#include "KorvalinDesktopKit/GemAtlas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace kr::GemAtlas {
namespace {

constexpr int64_t frameSize = 32;
constexpr size_t frameCount = 33;

// A float is refused even when it is whole, so 32.0 does not pass for 32.
std::optional<int64_t> integer(const nlohmann::json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    // The parser holds non-negative integers as unsigned; one above INT64_MAX, such as 2^63, would
    // turn negative in the conversion below.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX))
        return std::nullopt;
    return value.get<int64_t>();
}

// Appends straight into data, so a failure leaves a partly filled palette behind; decode() then
// drops the whole record. The number of tones and their range are left to Data::valid().
bool decodePalette(const nlohmann::json& value, Data& data) {
    if (!value.is_array()) return false;
    for (const auto& entry : value) {
        if (!entry.is_array()) return false;
        auto& components = data.palette.emplace_back();
        for (const auto& component : entry) {
            const auto number = integer(component);
            if (!number) return false;
            components.push_back(*number);
        }
    }
    return true;
}

bool decodeFrames(const nlohmann::json& value, Data& data) {
    if (!value.is_array()) return false;
    for (const auto& frame : value) {
        if (!frame.is_string()) return false;
        data.frames.push_back(frame.get<std::string>());
    }
    return true;
}

bool componentInRange(int64_t component) {
    return component >= 0 && component <= 255;
}

bool frameValid(const std::string& frame, int64_t size) {
    // With size 32 a frame must be exactly 1024 characters, one digit from 0 to 4 per cell.
    return static_cast<int64_t>(frame.size()) == size * size &&
           std::all_of(frame.begin(), frame.end(), [](char c) { return c >= '0' && c <= '4'; });
}

} // namespace

bool Data::valid() const {
    // The size is pinned before the frames are looked at, so the square in frameValid() cannot
    // overflow on a huge number from the file.
    if (size != frameSize || turnFrames != frameSize || stillFrame != frameSize) return false;
    if (frames.size() != frameCount || palette.size() != 4) return false;
    for (const auto& entry : palette)
        if (entry.size() != 3 || !std::all_of(entry.begin(), entry.end(), componentInRange))
            return false;
    return std::all_of(frames.begin(), frames.end(),
                       [this](const std::string& f) { return frameValid(f, size); });
}

std::optional<Data> decode(std::string_view json) {
    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and so fails the next check.
    const auto root = nlohmann::json::parse(json, nullptr, false);
    if (!root.is_object()) return std::nullopt;
    // The const operator[] used below requires the key to be there, so all five are looked up
    // first.
    for (const char* key : {"size", "turnFrames", "stillFrame", "palette", "frames"})
        if (!root.contains(key)) return std::nullopt;
    Data data;
    const auto size = integer(root["size"]);
    const auto turnFrames = integer(root["turnFrames"]);
    const auto stillFrame = integer(root["stillFrame"]);
    if (!size || !turnFrames || !stillFrame) return std::nullopt;
    data.size = *size;
    data.turnFrames = *turnFrames;
    data.stillFrame = *stillFrame;
    if (!decodePalette(root["palette"], data) || !decodeFrames(root["frames"], data))
        return std::nullopt;
    return data;
}

std::optional<Data> load(const QString& bundleFolder) {
    const QString path = QDir(bundleFolder).filePath("guidance-gem.json");
    // Only a regular file: the atlas is a small resource of our own.
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    auto atlas = decode(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!atlas || !atlas->valid()) return std::nullopt;
    return atlas;
}

// The first existing folder wins. For a program in /opt/x/bin the last candidate is
// /opt/x/bin/../share/korvalin, which cleanPath() shortens to /opt/x/share/korvalin.
std::optional<QString> findBundle(const QString& executableFolder) {
    const QDir folder(executableFolder);
    // Beside the program in a build, the prefix's data folder once installed.
    for (const QString& candidate :
         {folder.filePath("resources"), folder.path(), folder.filePath("../share/korvalin")}) {
        const QString bundle = QDir(candidate).filePath(QString(bundleName) + ".bundle");
        if (QFileInfo(bundle).isDir()) return QDir::cleanPath(bundle);
    }
    return std::nullopt;
}

const std::optional<QString>& module() {
    // The first call must come after the application object exists, since applicationDirPath()
    // depends on it and the answer is kept from then on.
    static const std::optional<QString> folder = [] {
        auto bundle = findBundle(QCoreApplication::applicationDirPath());
        // A cosmetic resource must not end a performance: the built-in tones stay.
        if (!bundle) {
            std::printf("unable to find bundle named %s\n", bundleName);
            std::fflush(stdout);
        }
        return bundle;
    }();
    return folder;
}

const std::optional<Data>& data() {
    static const std::optional<Data> atlas = module() ? load(*module()) : std::nullopt;
    return atlas;
}

} // namespace kr::GemAtlas
