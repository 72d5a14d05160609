#pragma once

#include "Audio/RuntimeFXChainState.h"
#include "Audio/WriteVuzuzoveSettings.h"

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// The looper's working state as stored in "session.json": transport, mixer,
// reference windows, effect settings and the recorded extent of every tape
// slot. The tapes themselves are raw files beside it.
//
// The per-track lists hold one entry per track (trackCount entries); the
// reference lists without "B" are side A, the ones with "B" side B; writeEnds
// holds one entry per tape slot in slot order. Values are stored as captured:
// restoring clamps them.
//
// Without ==: the write-effect settings have none.
struct SessionState {
    // Required: a file without one of these, or with a value of another type,
    // does not decode.
    int64_t headPos = 0;
    int64_t loopIn = 0;
    int64_t loopOut = 0;
    bool loopActive = false;
    int64_t loopDivisions = 4;
    int64_t tapeDir = 1;
    int64_t tapeSpeed = 0;
    float playVol = 1;
    float inputVol = 1;
    float inputPan = 0;
    bool overwriteMode = false;
    // Track 1's side A reference window, for files without the per-track lists.
    bool refOn = false;
    int64_t refStart = 0;
    int64_t refLen = 0;
    bool cleanStack = false;
    int64_t tapeLength = 0; // frames
    double sampleRate = 0;  // Hz

    // Optional: absent (or null) means no value; no value is not written.
    std::optional<int64_t> trackCount;
    std::optional<int64_t> activeTrack;
    std::optional<std::vector<float>> trackVols;
    std::optional<std::vector<bool>> trackRefOn;
    std::optional<std::vector<int64_t>> trackRefStart;
    std::optional<std::vector<int64_t>> trackRefLen;
    std::optional<std::vector<int64_t>> trackSide;
    std::optional<std::vector<bool>> trackRefOnB;
    std::optional<std::vector<int64_t>> trackRefStartB;
    std::optional<std::vector<int64_t>> trackRefLenB;
    std::optional<std::vector<float>> trackPans;
    std::optional<WriteVuzuzoveSettings> writeFX;
    std::optional<RuntimeFXChainState> inputFX;
    std::optional<RuntimeFXChainState> outputFX;
    std::optional<std::vector<bool>> trackMuted;
    std::optional<std::vector<int64_t>> writeEnds;

    static constexpr std::string_view kFileName = "session.json";

    // The file's text and back: pretty-printed, keys sorted. Errors name the
    // key. A value that JSON cannot hold (a non-finite float) fails the
    // encoding instead of writing a file that would not decode.
    static std::expected<SessionState, std::string> decode(std::string_view text);
    std::expected<std::string, std::string> encode() const;
};

// Keys are the field names; unknown keys are ignored.
void to_json(nlohmann::json& j, const SessionState& state);
void from_json(const nlohmann::json& j, SessionState& state);

} // namespace kr
