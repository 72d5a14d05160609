#include "Diag/DiagStateDocument.h"

#include "State/LooperState.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kr {
namespace {

using nlohmann::json;

// The per-track lists should hold one entry per track; a short one gives the fallback.
template <class T> T entry(const std::vector<T>& list, int64_t index, T fallback) {
    return index < static_cast<int64_t>(list.size()) ? T(list[static_cast<size_t>(index)])
                                                     : fallback;
}

json trackObject(const LooperState& state, int64_t i) {
    return {
        {"i", i},
        {"muted", entry(state.syncedTrackMuted.get(), i, false)},
        {"peakL", entry(state.syncedTrackPeakL.get(), i, 0.0f)},
        {"peakR", entry(state.syncedTrackPeakR.get(), i, 0.0f)},
        {"side", entry(state.syncedTrackSide.get(), i, int64_t{0})},
        {"vol", entry(state.syncedTrackVols.get(), i, 1.0f)},
        // The state keeps no per-track end; the document-wide one is the largest.
        {"writeEnd", 0},
    };
}

// The writer turns NaN and infinities into null, which would read back as a
// different document; such a document is not sent at all.
bool allFinite(const json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value)
            if (!allFinite(element)) return false;
    }
    return true;
}

} // namespace

DiagStateDocument DiagStateDocument::build(const LooperState& state) {
    json tracks = json::array();
    for (int64_t i = 0; i < state.trackCount.get(); ++i)
        tracks.push_back(trackObject(state, i));
    const auto tempo = state.bpmInfo();
    return DiagStateDocument(json{
        {"activeTrack", state.activeTrack.get()},
        {"autoLoopOnFirstRecord", state.autoLoopOnFirstRecord.get()},
        {"bars", tempo.bars},
        {"beats", tempo.beats},
        {"bpm", tempo.bpm},
        {"busPeak", state.busPeak.get()},
        {"head", state.headPos.get()},
        {"loopActive", state.loopActive.get()},
        {"loopIn", state.loopIn.get()},
        {"loopOut", state.loopOut.get()},
        {"midiTriggerMode", state.midiTriggerMode.get()},
        {"oscOutEnabled", state.oscOutEnabled.get()},
        {"oscOutHost", state.oscOutHost.get()},
        {"oscOutPort", state.oscOutPort.get()},
        {"peakInL", state.peakInL.get()},
        {"peakInR", state.peakInR.get()},
        {"peakOutL", state.peakOutL.get()},
        {"peakOutR", state.peakOutR.get()},
        {"playing", state.isPlaying.get()},
        {"recording", state.isRecording.get()},
        {"sampleRate", state.sampleRate.get()},
        {"tapeDir", state.tapeDir.get()},
        {"tapeLength", state.tapeLength.get()},
        {"tapeSpeed", state.tapeSpeed.get()},
        {"trackCount", state.trackCount.get()},
        {"tracks", std::move(tracks)},
        {"writeEnd", state.syncedMaxWriteEnd.get()},
    });
}

std::optional<std::string> DiagStateDocument::text() const {
    if (!allFinite(value_)) return std::nullopt;
    try {
        return value_.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

} // namespace kr
