#include "State/KorvalinConfig.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/ReadFile.h"
#include "Platform/Text/DecimalText.h"
#include "Platform/Text/PrintOnce.h"
#include "State/JsonFields.h"
#include "State/MIDIMappingLists.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>

namespace kr {

namespace {

namespace fs = std::filesystem;
using jsonfields::Field;
using Config = KorvalinConfig;

// Declaration order, which is also the decoding order: the first bad key is the
// one reported. The mapping lists are coded apart (MIDIMappingLists).
const auto kConfigLeadingFields = std::make_tuple(
    Field{"inputDeviceUID", &Config::inputDeviceUID},
    Field{"inputDeviceUIDs", &Config::inputDeviceUIDs},
    Field{"outputDeviceUID", &Config::outputDeviceUID}, Field{"sampleRate", &Config::sampleRate},
    Field{"bufferSize", &Config::bufferSize},
    Field{"tapeLengthSeconds", &Config::tapeLengthSeconds},
    Field{"inputChannel", &Config::inputChannel}, Field{"linearInterp", &Config::linearInterp},
    Field{"export16Bit", &Config::export16Bit}, Field{"cleanStack", &Config::cleanStack},
    Field{"busInputEnabled", &Config::busInputEnabled},
    Field{"runtimeFXPlaygroundFolderPath", &Config::runtimeFXPlaygroundFolderPath},
    Field{"viewTuning", &Config::viewTuning}, Field{"shapes", &Config::shapes});
const auto kConfigMappingLists =
    std::make_tuple(Field{"midiMappings", &Config::midiMappings},
                    Field{"kerfinMidiMappings", &Config::kerfinMidiMappings});
const auto kConfigTrailingFields = std::make_tuple(
    Field{"mcuInputName", &Config::mcuInputName}, Field{"mcuOutputName", &Config::mcuOutputName},
    Field{"oscPort", &Config::oscPort},
    Field{"oscListenOnNetwork", &Config::oscListenOnNetwork, jsonfields::WhenAbsent::keepDefault},
    Field{"oscOutEnabled", &Config::oscOutEnabled}, Field{"oscOutHost", &Config::oscOutHost},
    Field{"oscOutPort", &Config::oscOutPort}, Field{"oscOutHz", &Config::oscOutHz},
    Field{"relayEnabled", &Config::relayEnabled}, Field{"relayURL", &Config::relayURL},
    Field{"relayAPIKey", &Config::relayAPIKey}, Field{"relayMode", &Config::relayMode},
    Field{"relayChunkMs", &Config::relayChunkMs}, Field{"relayRingMs", &Config::relayRingMs},
    Field{"exportWatchFolder", &Config::exportWatchFolder},
    Field{"diagEnabled", &Config::diagEnabled}, Field{"diagPort", &Config::diagPort},
    Field{"auPlugins", &Config::auPlugins}, Field{"midiTriggerMode", &Config::midiTriggerMode},
    Field{"autoLoopOnFirstRecord", &Config::autoLoopOnFirstRecord});
const auto kConfigFields =
    std::tuple_cat(kConfigLeadingFields, kConfigMappingLists, kConfigTrailingFields);

// The file holds the relay key.
constexpr mode_t kOwnerOnly = 0600;

// Only a file that surely is not there: a folder that cannot be looked into
// is left to the read, which reports it.
bool isMissing(const fs::path& file) {
    std::error_code error;
    return !fs::exists(file, error) && !error;
}

// Every load of a missing file writes the defaults: one line per cause.
void warnWriteFailed(const std::string& error) {
    printOnce("Warning: Failed to write config.json: " + error);
}

// A hand-edited file that no longer decodes is the user's work: keep a copy
// before the first save replaces it. When it cannot even be read, nothing is
// replaced.
std::expected<void, std::string> keepUndecodableFile(const fs::path& file) {
    if (isMissing(file)) return {};
    auto contents = readWholeFile(file);
    if (!contents) return std::unexpected("left the existing file alone: " + contents.error());
    if (KorvalinConfig::decode(*contents)) return {};
    // Numbered, so that a second bad edit never replaces the first one's copy.
    const auto copy = writeNumberedFile(file.parent_path(), file.filename().string() + ".corrupt",
                                        "", *contents, kOwnerOnly);
    if (!copy)
        return std::unexpected("could not keep a copy of the undecodable file: " + copy.error());
    std::printf("Warning: config.json did not decode; kept a copy as %s\n", copy->c_str());
    return {};
}

// Values no engine can be built with: a rate no device runs at, a buffer
// beyond any device's, a tape too long to allocate or shorter than one buffer
// at the rate it runs at (the slowest a device may choose when the rate is 0).
void requireEngineRanges(const KorvalinConfig& config) {
    using jsonfields::FieldError;
    if (config.sampleRate != 0 && !(config.sampleRate >= Config::kMinSampleRate &&
                                    config.sampleRate <= Config::kMaxSampleRate))
        throw FieldError("sampleRate", "is out of range: 0 or 8000...384000");
    if (config.bufferSize < 1 || config.bufferSize > Config::kMaxBufferSize)
        throw FieldError("bufferSize", "is out of range 1...32768");
    const double rate = config.sampleRate != 0 ? config.sampleRate : Config::kMinSampleRate;
    if (!(std::trunc(config.tapeLengthSeconds * rate) >= config.bufferSize &&
          config.tapeLengthSeconds <= Config::kMaxTapeLengthSeconds)) {
        throw FieldError("tapeLengthSeconds", "is out of range: at least one buffer (" +
                                                  std::to_string(config.bufferSize) +
                                                  " frames at " + decimalText(rate) +
                                                  " Hz) and at most 3600");
    }
}

} // namespace

fs::path KorvalinConfig::bundleResourceDir(const fs::path& executable) {
    auto folder = paths::supportDirectory(executable);
    std::error_code ignored; // a later read or write in it reports the problem
    if (paths::runsInstalled(executable)) fs::create_directories(folder, ignored);
    return folder;
}

fs::path KorvalinConfig::bundleResourceDir() {
    return bundleResourceDir(paths::executablePath());
}

KorvalinConfig KorvalinConfig::load(const fs::path& folder) {
    const auto file = folder / kFileName;
    if (isMissing(file)) {
        KorvalinConfig defaults;
        defaults.save(folder);
        return defaults;
    }
    std::expected<KorvalinConfig, std::string> decoded(std::unexpect);
    try {
        const auto contents = readWholeFile(file);
        decoded = contents ? decode(*contents) : std::unexpected(contents.error());
    } catch (const std::exception& error) { // out of memory on a hostile file
        decoded = std::unexpected(error.what());
    }
    if (!decoded) {
        std::printf("Warning: Failed to parse config.json, using defaults: %s\n",
                    decoded.error().c_str());
        return {};
    }
    return std::move(*decoded);
}

void KorvalinConfig::save(const fs::path& folder) const {
    const auto file = folder / kFileName;
    auto text = encode();
    if (!text) return warnWriteFailed(text.error());
    // A file the next load refuses would take every setting with it.
    if (text->size() > kRecordFileLimit)
        return warnWriteFailed("it would hold " + std::to_string(text->size()) +
                               " bytes, more than the " + std::to_string(kRecordFileLimit) +
                               " it can hold");
    if (auto kept = keepUndecodableFile(file); !kept) return warnWriteFailed(kept.error());
    if (auto written = writeFileAtomically(file, *text, kOwnerOnly); !written)
        warnWriteFailed(written.error());
}

std::expected<KorvalinConfig, std::string> KorvalinConfig::decode(std::string_view text) {
    MIDIMappingLists lists({"midiMappings", "kerfinMidiMappings"});
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text, std::ref(lists));
    } catch (const nlohmann::json::parse_error& error) {
        // The parser's own message quotes the text it read, which may be the relay key.
        return std::unexpected("not valid JSON (at byte " + std::to_string(error.byte) + ")");
    } catch (const nlohmann::json::out_of_range&) {
        return std::unexpected("a number is too large");
    }
    if (!parsed.is_object()) return std::unexpected("the file does not hold a JSON object");
    try {
        auto config = parsed.get<KorvalinConfig>();
        config.midiMappings = lists.take("midiMappings");
        config.kerfinMidiMappings = lists.take("kerfinMidiMappings");
        return config;
    } catch (const jsonfields::FieldError& error) {
        return std::unexpected(lists.inFile(error).what());
    }
}

std::expected<std::string, std::string> KorvalinConfig::encode() const {
    try {
        // Objects keep their keys sorted, so the file lists them in ascending
        // order; the mapping lists are written into the places left for them.
        auto settings = jsonfields::writeFields(
            *this, std::tuple_cat(kConfigLeadingFields, kConfigTrailingFields));
        // In the file's order.
        const std::pair<const char*, const std::vector<MIDIMapping>*> lists[] = {
            {"kerfinMidiMappings", &kerfinMidiMappings}, {"midiMappings", &midiMappings}};
        for (const auto& [key, list] : lists)
            settings[key] = nlohmann::json::array();
        const std::string skeleton = settings.dump(2);
        std::string text;
        size_t from = 0;
        for (const auto& [key, list] : lists) {
            const std::string member = "\n  \"" + std::string(key) + "\": ";
            const size_t at = skeleton.find(member, from) + member.size();
            text.append(skeleton, from, at - from);
            MIDIMappingLists::append(text, *list);
            from = at + std::string_view("[]").size();
        }
        text.append(skeleton, from);
        text += '\n';
        return text;
    } catch (const jsonfields::FieldError& error) {
        return std::unexpected(error.what());
    } catch (const nlohmann::json::type_error&) {
        return std::unexpected("a text value is not valid UTF-8");
    }
}

void to_json(nlohmann::json& j, const KorvalinConfig& config) {
    j = jsonfields::writeFields(config, kConfigFields);
}

void from_json(const nlohmann::json& j, KorvalinConfig& config) {
    config = jsonfields::readFields<KorvalinConfig>(j, kConfigFields);
    requireEngineRanges(config);
}

AudioEngineConfig KorvalinConfig::audioEngineConfig() const {
    return {.inputDeviceUID = inputDeviceUID,
            .inputDeviceUIDs = inputDeviceUIDs,
            .sampleRate = sampleRate,
            .bufferSize = bufferSize,
            .tapeLengthSeconds = tapeLengthSeconds};
}

StreamSender::Config KorvalinConfig::relayConfig() const {
    return {relayEnabled, relayURL,   relayAPIKey, StreamSender::modeFrom(relayMode),
            relayChunkMs, relayRingMs};
}

} // namespace kr
