#include "State/SessionExport.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/Paths.h"
#include "State/TempoEstimate.h"

#include <nlohmann/json.hpp>

namespace kr {

namespace fs = std::filesystem;

namespace {

// A leading "~" alone or before a "/" stands for the home folder.
fs::path expandHome(const std::string& path) {
    if (path == "~") return paths::home();
    if (path.starts_with("~/")) return paths::home() / path.substr(2);
    return path;
}

} // namespace

fs::path SessionExport::folder() const {
    return parent / ("Korvalin-" + stamp);
}

std::string SessionExport::trackFileName(size_t index) {
    return "track" + std::to_string(index + 1) + ".wav";
}

nlohmann::json SessionExport::manifest() const {
    auto list = nlohmann::json::array();
    for (size_t i = 0; i < tracks.size(); ++i)
// GCC 12 at -O3: a false -Wrestrict in std::string's operator+
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        list.push_back({{"name", "T" + std::to_string(i + 1)},
                        {"file", trackFileName(i)},
                        {"side", tracks[i].side}});
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    const auto tempo = TempoEstimate::fromLoop(loopIn, loopOut, loopDivisions, sampleRate);
    return {{"build", build},
            {"exportedAt", stamp},
            {"sampleRate", sampleRate},
            {"loopIn", loopIn},
            {"loopOut", loopOut},
            {"loopActive", loopActive},
            {"exportStart", region.start},
            {"exportLength", region.length},
            {"bpm", tempo.bpm},
            {"beats", tempo.beats},
            {"bars", tempo.bars},
            {"divisions", loopDivisions},
            {"playVol", playVol},
            {"tracks", std::move(list)}};
}

// A folder that cannot be made is not the end: the writes that follow fail
// and say why.
bool SessionExport::write() const {
    const fs::path dir = folder();
    std::error_code error;
    fs::create_directories(dir, error);
    bool complete = true;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i].tape) continue;
        complete &= region.write(*tracks[i].tape, playVol, use16Bit, dir / trackFileName(i));
    }
    // Every text in the manifest is ASCII, so the dump cannot throw.
    const std::string text = manifest().dump(2) + "\n";
    return writeFileAtomically(dir / "session.json", text).has_value() && complete;
}

void SessionExport::copyInto(const std::string& watchFolder) const {
    const fs::path target = expandHome(watchFolder) / folder().filename();
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) return;
    fs::copy(folder(), target, fs::copy_options::recursive, error);
}

} // namespace kr
