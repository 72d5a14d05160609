#pragma once

#include "Audio/AudioEngineConfig.h"
#include "Audio/StreamSender.h"
#include "State/AUHostConfig.h"
#include "State/MIDIMapping.h"
#include "State/ShapesConfig.h"
#include "State/ViewTuningConfig.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// The program's persisted settings, stored as "config.json" in the
// configuration folder. There is no shared instance: a user loads the file,
// changes the one field it owns and saves at once, so each save starts from
// what is on disk and keeps the other writers' changes.
struct KorvalinConfig {
    std::optional<std::string> inputDeviceUID;
    std::optional<std::vector<std::string>> inputDeviceUIDs;
    std::optional<std::string> outputDeviceUID;
    double sampleRate = 0; // 0: the device's own rate
    uint32_t bufferSize = 128;
    double tapeLengthSeconds = 120;
    int64_t inputChannel = 0; // 0 stereo, 1 first channel only, 2 second only
    bool linearInterp = false;
    bool export16Bit = true;
    bool cleanStack = false;
    bool busInputEnabled = true;
    std::optional<std::string> runtimeFXPlaygroundFolderPath;
    ViewTuningConfig viewTuning;
    ShapesConfig shapes;
    std::vector<MIDIMapping> midiMappings;
    std::vector<MIDIMapping> kerfinMidiMappings;
    std::optional<std::string> mcuInputName;
    std::optional<std::string> mcuOutputName;
    uint16_t oscPort = 9000;         // 0 turns the listener off
    bool oscListenOnNetwork = false; // false: loopback only
    bool oscOutEnabled = false;
    std::string oscOutHost = "127.0.0.1";
    uint16_t oscOutPort = 9001;
    int64_t oscOutHz = 30;
    bool relayEnabled = false;
    std::string relayURL;
    std::string relayAPIKey; // a secret: never printed, the file is owner-only
    std::string relayMode = "raw";
    int64_t relayChunkMs = 100;
    int64_t relayRingMs = 1000;
    std::optional<std::string> exportWatchFolder;
    bool diagEnabled = true;
    uint16_t diagPort = 9080; // 0 turns the server off
    AUHostConfig auPlugins;
    int64_t midiTriggerMode = 0; // 0 normal, 1 hold, 2 persistent
    bool autoLoopOnFirstRecord = true;

    bool operator==(const KorvalinConfig&) const = default;

    // The relay sender's settings, its mode read from relayMode.
    StreamSender::Config relayConfig() const;

    static constexpr std::string_view kFileName = "config.json";
    // The engine's ranges; a file outside them does not decode.
    static constexpr double kMaxTapeLengthSeconds = 3600;
    static constexpr double kMinSampleRate = 8000, kMaxSampleRate = 384000;
    static constexpr uint32_t kMaxBufferSize = 32768;

    // The folder every file of the program lives in: the support folder
    // (created when the program runs installed), else the working directory.
    static std::filesystem::path bundleResourceDir();
    static std::filesystem::path bundleResourceDir(const std::filesystem::path& executable);

    // Never fails: a missing file is created with the defaults; a file that
    // cannot be read or decoded gives the defaults with a printed warning and
    // is left as it is.
    static KorvalinConfig load(const std::filesystem::path& folder = bundleResourceDir());
    // Replaces the file atomically, owner-only. A failure is printed, never
    // reported. A file that does not decode is first kept as "config.json.corrupt".
    void save(const std::filesystem::path& folder = bundleResourceDir()) const;

    // The file's text and back. Errors name the key, never its value.
    static std::expected<KorvalinConfig, std::string> decode(std::string_view text);
    std::expected<std::string, std::string> encode() const;

    // The settings the audio engine is built with.
    AudioEngineConfig audioEngineConfig() const;
};

// The seven optional keys may be absent or null and are written only when set;
// the other 28 are required, type and range checked. Unknown keys are ignored.
void to_json(nlohmann::json& j, const KorvalinConfig& config);
void from_json(const nlohmann::json& j, KorvalinConfig& config);

} // namespace kr
