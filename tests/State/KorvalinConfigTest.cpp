/*
 * Drives KorvalinConfig through real config.json files in temporary folders and checks the record
 * that comes back, the exact text printed and what is left on disk. Many cases start from the
 * encoded defaults, change a few keys as a JSON tree, write the text out and load it. A load
 * yields either the file's values or the complete defaults with one warning. Saving is tested for
 * round trips, for the copy it keeps of an undecodable file, and for refusals that leave the old
 * file in place. The remaining tests bound time and memory on awkward files and check the
 * configuration folder and the relay settings.
 */
#include "State/KorvalinConfig.h"

#include "support/AllocationCounter.h"
#include "support/HostileFiles.h"
#include "support/PrintedBy.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace kr {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::readFile;
using test::TempDir;
using test::writeFile;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Both prefixes are matched to the letter: the tests append the reason and a newline and compare
// the result with all that was printed, so rewording a warning means changing it here too.
const std::string kParseWarning = "Warning: Failed to parse config.json, using defaults: ";
const std::string kWriteWarning = "Warning: Failed to write config.json: ";

// The file that save() writes for the defaults.
Json defaultFile() {
    // encode() returns its text in a wrapper that can be empty on failure; the dereference relies
    // on the defaults being encodable. Parsing into a tree lets a test edit single keys.
    return Json::parse(*KorvalinConfig{}.encode());
}

// Gives the text of a file that differs from the defaults just by the edit. A case can then expect
// a default record with the same change applied, whatever the other defaults are.
std::string defaultsWith(const std::function<void(Json&)>& edit) {
    Json file = defaultFile();
    edit(file);
    return file.dump(2);
}

// The mask drops the file type bits that st_mode also carries, so the result compares directly
// with an octal mode such as 0600.
mode_t permissions(const fs::path& file) {
    struct stat info {};
    stat(file.c_str(), &info);
    return info.st_mode & 0777;
}

using test::printedBy;

// The same curve in its two forms: the file's eight flat keys, x and y for each of p0 to p3, and
// the record's four points. A case writes the first and expects the second.
const Json kCurvePoints = {{"p0x", 0}, {"p0y", 0}, {"p1x", 0}, {"p1y", 1},
                           {"p2x", 0}, {"p2y", 1}, {"p3x", 1}, {"p3y", 1}};
const BezierTransfer kSteepCurve({0, 0}, {0, 1}, {0, 1}, {1, 1});

// One file and its outcome. When error is set, expected is not applied, because the load must then
// return the plain defaults.
struct FileCase {
    const char* name;
    std::string contents;
    // What the load prints after the fixed prefix; empty when the file decodes.
    std::string error;
    // How the returned record differs from the defaults.
    std::function<void(KorvalinConfig&)> expected = [](KorvalinConfig&) {};
};

// A file is taken whole or not at all: one bad key makes the load return defaults for the good
// keys as well. The expected errors also pin the order in which keys are checked, since one error
// is reported per load.
TEST(KorvalinConfig, LoadReturnsWhatTheFileHoldsOrTheDefaultsAndNeverRewritesIt) {
    const std::vector<FileCase> cases = {
        {"empty object", "{}", "key \"sampleRate\" is missing"},
        {"only the optional keys missing", defaultsWith([](Json& j) {
             j["bufferSize"] = 256;
             j["relayAPIKey"] = "k";
         }),
         "",
         [](KorvalinConfig& c) {
             c.bufferSize = 256;
// GCC 12 at -O3: a false -Wrestrict in std::string's assignment
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
             c.relayAPIKey = "k";
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
         }},
        {"listening on the network: absent is off",
         defaultsWith([](Json& j) { j.erase("oscListenOnNetwork"); }), ""},
        {"listening on the network: on",
         defaultsWith([](Json& j) { j["oscListenOnNetwork"] = true; }), "",
         [](KorvalinConfig& c) { c.oscListenOnNetwork = true; }},
        {"optional keys present or null", defaultsWith([](Json& j) {
             // A null optional key counts as absent, so outputDeviceUID does not appear among the
             // expected changes below. A required key with null is an error, as the sampleRate
             // case shows.
             j["outputDeviceUID"] = nullptr;
             j["inputDeviceUID"] = "mic-1";
             j["inputDeviceUIDs"] = {"mic-1", "mic-2"};
             j["exportWatchFolder"] = "/srv/watch";
         }),
         "",
         [](KorvalinConfig& c) {
             c.inputDeviceUID = "mic-1";
             c.inputDeviceUIDs = std::vector<std::string>{"mic-1", "mic-2"};
             c.exportWatchFolder = "/srv/watch";
         }},
        {"required key null", defaultsWith([](Json& j) { j["sampleRate"] = nullptr; }),
         "key \"sampleRate\" is null"},
        {"last required key missing",
         defaultsWith([](Json& j) { j.erase("autoLoopOnFirstRecord"); }),
         "key \"autoLoopOnFirstRecord\" is missing"},
        {"first bad key is reported", defaultsWith([](Json& j) {
             // Both keys are bad, yet the warning names bufferSize alone.
             j["diagPort"] = "9080";
             // -1 fails the check against the unsigned 32-bit field, hence the bound 4294967295.
             // Values that fit the field but suit no engine, such as 0, get the narrower 1...32768
             // message tested further down.
             j["bufferSize"] = -1;
         }),
         "key \"bufferSize\" is out of range 0...4294967295"},
        {"unknown key ignored", defaultsWith([](Json& j) {
             j["futureSetting"] = {1, 2};
         }),
         ""},
        {"port above 65535", defaultsWith([](Json& j) { j["oscPort"] = 70000; }),
         "key \"oscPort\" is out of range 0...65535"},
        {"whole number written as a fraction",
         defaultsWith([](Json& j) { j["bufferSize"] = 256.0; }), "",
         [](KorvalinConfig& c) { c.bufferSize = 256; }},
        {"fraction in an integer key", defaultsWith([](Json& j) { j["oscOutHz"] = 2.5; }),
         "key \"oscOutHz\" must be a whole number"},
        {"integer beyond 64 bits",
         R"({"sampleRate": 0, "bufferSize": 128, "tapeLengthSeconds": 120,
             "inputChannel": 99999999999999999999})",
         "key \"inputChannel\" is out of range -9223372036854775808...9223372036854775807"},
        {"boolean as text", defaultsWith([](Json& j) { j["linearInterp"] = "yes"; }),
         "key \"linearInterp\" must be true or false"},
        {"number as text", defaultsWith([](Json& j) { j["tapeLengthSeconds"] = "120"; }),
         "key \"tapeLengthSeconds\" must be a number"},
        {"partial viewTuning", defaultsWith([](Json& j) {
             // Within viewTuning, absent and null keys both keep their defaults, so mixerGrid is
             // the one change expected.
             j["viewTuning"] = {{"mixerGrid", 1000}, {"halfWaveform", nullptr}};
         }),
         "", [](KorvalinConfig& c) { c.viewTuning.mixerGrid = 1000; }},
        {"viewTuning value as text",
         defaultsWith([](Json& j) { j["viewTuning"]["kerfinBlockX"] = "4"; }),
         "key \"viewTuning.kerfinBlockX\" must be an integer"},
        {"viewTuning not an object", defaultsWith([](Json& j) { j["viewTuning"] = 4; }),
         "key \"viewTuning\" must be an object"},
        {"partial shapes", defaultsWith([](Json& j) {
             // Missing or null members of shapes keep their defaults, but a curve that is present
             // must have all of its points, as the next case shows by erasing p2y.
             j["shapes"] = {
                 {"clipColorG", 0.5}, {"clipColorB", nullptr}, {"colorCurve", kCurvePoints}};
         }),
         "",
         [](KorvalinConfig& c) {
             c.shapes.clipColorG = 0.5;
             c.shapes.colorCurve = kSteepCurve;
         }},
        {"curve lacking a point",
         defaultsWith([](Json& j) { j["shapes"]["waveCurve"].erase("p2y"); }),
         "key \"shapes.waveCurve.p2y\" is missing"},
        {"plug-in lists short and absent", defaultsWith([](Json& j) {
             // The file lists one instrument slot and leaves out the effect lists. The load fills
             // up to the default slots: the default record has two instrument slots, and here the
             // second stays empty.
             j["auPlugins"] = {
                 {"instrumentSlots", {{{"componentType", 1}, {"pluginURI", "urn:s"}}}}};
         }),
         "",
         [](KorvalinConfig& c) {
             // The entry has no bypass key, which reads as false. pluginURI has no such fallback;
             // leaving it out is an error in the next case.
             c.auPlugins.instrumentSlots[0] = AUSlotPersistence{1, "urn:s", false};
         }},
        {"plug-in entry without its URI", defaultsWith([](Json& j) {
             // Index 3 replaces one of the null slots in the default list, and the error path must
             // carry that same zero-based index.
             j["auPlugins"]["inputEffectSlots"][3] = {{"componentType", 1}, {"bypass", true}};
         }),
         "key \"auPlugins.inputEffectSlots[3].pluginURI\" is missing"},
        {"MIDI mappings", defaultsWith([](Json& j) {
             j["kerfinMidiMappings"] = {{{"type", "note"},
                                         {"number", 36},
                                         {"channel", 9},
                                         {"target", "kerfin_trigger_1"}}};
         }),
         "",
         [](KorvalinConfig& c) {
             c.kerfinMidiMappings = {{"note", 36, 9, "kerfin_trigger_1"}};
         }},
        {"MIDI channel out of range", defaultsWith([](Json& j) {
             // The first mapping is good and the second has a channel above 255, so the error must
             // point to index 1.
             j["midiMappings"] = {
                 {{"type", "cc"}, {"number", 1}, {"channel", 0}, {"target", "play_stop"}},
                 {{"type", "cc"}, {"number", 2}, {"channel", 300}, {"target", "play_stop"}}};
         }),
         "key \"midiMappings[1].channel\" is out of range 0...255"},
        {"MIDI mapping lacking its target", defaultsWith([](Json& j) {
             j["midiMappings"] = {{{"type", "cc"}, {"number", 1}, {"channel", 0}}};
         }),
         "key \"midiMappings[0].target\" is missing"},
        {"bad mapping reported before a later bad key", defaultsWith([](Json& j) {
             // dump() writes object keys sorted, so diagPort stands before midiMappings in the
             // text. The mapping is still reported first, which shows that errors follow the
             // loader's own key order and not the order of the text.
             const Json mapping = {
                 {"type", "cc"}, {"number", 1}, {"channel", 0}, {"target", "play_stop"}};
             j["midiMappings"] = {mapping, mapping, mapping, mapping};
             // Entries 2 and 3 are both bad; the error names the lower index.
             j["midiMappings"][2]["channel"] = 300;
             j["midiMappings"][3]["type"] = 3;
             j["diagPort"] = "9080";
         }),
         "key \"midiMappings[2].channel\" is out of range 0...255"},
        {"earlier bad key reported before a bad mapping", defaultsWith([](Json& j) {
             // This mapping lacks number, channel and target, but bufferSize is checked earlier
             // and its error wins.
             j["kerfinMidiMappings"] = {{{"type", "cc"}}};
             j["bufferSize"] = -1;
         }),
         "key \"bufferSize\" is out of range 0...4294967295"},
        {"mapping list not a list", defaultsWith([](Json& j) {
             // A brace list made up of key and value pairs becomes a JSON object in nlohmann, so
             // this value is one mapping where a list of mappings belongs.
             j["kerfinMidiMappings"] = {{"type", "cc"}};
         }),
         "key \"kerfinMidiMappings\" must be a list"},
        {"mapping not an object", defaultsWith([](Json& j) { j["midiMappings"] = {7}; }),
         "key \"midiMappings[0]\" must be an object"},
        {"list of the same name in an unknown key", defaultsWith([](Json& j) {
             // The inner midiMappings has an entry that would be an error at the top level. It
             // must be ignored, so the loader has to tell a list by its place in the file and not
             // by its key name alone.
             j["futureSetting"] = {{"midiMappings", {{{"type", 1}}}}};
         }),
         ""},
        {"device list holding a null", defaultsWith([](Json& j) {
             // A null inside the list is an error, although null for the whole key would mean
             // absent.
             j["inputDeviceUIDs"] = {"a", nullptr};
         }),
         "key \"inputDeviceUIDs[1]\" must be a string"},
        {"not an object", "[1, 2]", "the file does not hold a JSON object"},
        {"number too large for a double", R"({"sampleRate": 1e400})", "a number is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no config.json or kept copy from an earlier case can
        // affect it.
        TempDir dir;
        writeFile(dir / "config.json", c.contents);
        KorvalinConfig loaded;
        const auto printed = printedBy([&] { loaded = KorvalinConfig::load(dir.path()); });

        KorvalinConfig expected;
        // With an error, expected stays at the defaults, which checks that none of the file's good
        // values leaked into the result.
        if (c.error.empty()) c.expected(expected);
        EXPECT_EQ(loaded, expected);
        EXPECT_EQ(printed, c.error.empty() ? "" : kParseWarning + c.error + "\n");
        EXPECT_EQ(readFile(dir / "config.json"), c.contents) << "the load never rewrites the file";
    }
}

// These values have the right type and fit their fields, but lie outside what the engine accepts.
// The cases sit on both sides of each limit, so a changed comparison such as < for <= shows up.
TEST(KorvalinConfig, ValuesNoEngineCanUseAreOutOfRangeAndGiveTheDefaults) {
    // Builds the full message around the buffer text, because the lower limit depends on the
    // buffer size and rate in force: 128 frames at 8000 Hz last 0.016 s, so 0.016 is taken and
    // 0.0159 refused.
    const auto tapeRange = [](const char* buffer) {
        return "key \"tapeLengthSeconds\" is out of range: at least one buffer (" +
               std::string(buffer) + ") and at most 3600";
    };
    const std::string defaultTapeRange = tapeRange("128 frames at 8000.0 Hz");
    // At this rate one buffer lasts 256 / 48000 = 0.00533 s, so 0.0054 is taken and 0.0053
    // refused. Both would fail against the limit of 0.016 s that applies to the defaults.
    const Json fastRate = {{"sampleRate", 48000}, {"bufferSize", 256}};
    const std::string rateRange = "key \"sampleRate\" is out of range: 0 or 8000...384000";
    const std::string bufferRange = "key \"bufferSize\" is out of range 1...32768";
    struct RangeCase {
        const char* key;
        Json value;
        std::string error;          // empty: the value is taken
        Json also = Json::object(); // further keys of the file
    };
    // A tape gives at least one buffer at the configured rate, else at the
    // slowest rate a device may choose.
    const std::vector<RangeCase> cases = {
        {"tapeLengthSeconds", 3600, ""},
        {"tapeLengthSeconds", 0.016, ""},
        {"tapeLengthSeconds", 0.0159, defaultTapeRange},
        {"tapeLengthSeconds", 1e-300, defaultTapeRange},
        {"tapeLengthSeconds", 0.0054, "", fastRate},
        {"tapeLengthSeconds", 0.0053, tapeRange("256 frames at 48000.0 Hz"), fastRate},
        {"tapeLengthSeconds", 3600.5, defaultTapeRange},
        {"tapeLengthSeconds", 1e9, defaultTapeRange},
        {"tapeLengthSeconds", 1e300, defaultTapeRange},
        {"tapeLengthSeconds", 0, defaultTapeRange},
        {"tapeLengthSeconds", -120, defaultTapeRange},
        {"sampleRate", 0, ""},
        {"sampleRate", 8000, ""},
        {"sampleRate", 384000, ""},
        {"sampleRate", 7999.9, rateRange},
        {"sampleRate", 384001, rateRange},
        {"sampleRate", 1e12, rateRange},
        {"sampleRate", 1e-300, rateRange},
        {"sampleRate", -48000, rateRange},
        {"bufferSize", 1, ""},
        {"bufferSize", 32768, ""},
        {"bufferSize", 0, bufferRange},
        {"bufferSize", 32769, bufferRange},
        {"bufferSize", 4294967295u, bufferRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        TempDir dir;
        // The extra keys go in first, so the value under test wins if both name the same key.
        const auto contents = defaultsWith([&](Json& j) {
            j.update(c.also);
            j[c.key] = c.value;
        });
        writeFile(dir / "config.json", contents);
        KorvalinConfig loaded;
        const auto printed = printedBy([&] { loaded = KorvalinConfig::load(dir.path()); });
        EXPECT_EQ(printed, c.error.empty() ? "" : kParseWarning + c.error + "\n");
        // The record is turned back into JSON so that one comparison serves fields of different
        // types. nlohmann compares numbers by value, so the integer 3600 equals a stored 3600.0.
        if (c.error.empty())
            EXPECT_EQ(Json(loaded)[c.key], c.value);
        else
            EXPECT_EQ(loaded, KorvalinConfig{});
        EXPECT_EQ(readFile(dir / "config.json"), contents) << "the file is kept";
    }
}

// The load itself writes the file when there is none, and does so without printing.
TEST(KorvalinConfig, MissingFileIsCreatedWithTheDefaultsOwnerOnly) {
    TempDir dir;
    KorvalinConfig loaded;
    EXPECT_EQ(printedBy([&] { loaded = KorvalinConfig::load(dir.path()); }), "");
    EXPECT_EQ(loaded, KorvalinConfig{});

    const auto file = Json::parse(readFile(dir / "config.json"));
    // The seven optional keys are left out when unset, not written as null. Together with these 29
    // they make the 36 keys that the round-trip test expects.
    EXPECT_EQ(file.size(), 29u) << "every non-optional key and none of the seven optional ones";
    for (const char* optional :
         {"inputDeviceUID", "inputDeviceUIDs", "outputDeviceUID", "runtimeFXPlaygroundFolderPath",
          "mcuInputName", "mcuOutputName", "exportWatchFolder"})
        EXPECT_FALSE(file.contains(optional)) << optional;
    // An empty plug-in slot is written as null, so a slot keeps its position in the list.
    EXPECT_EQ(file["auPlugins"]["instrumentSlots"], Json::array({nullptr, nullptr}));
    EXPECT_EQ(file["auPlugins"]["outputEffectSlots"].size(), 8u);
    EXPECT_EQ(file["shapes"]["waveCurve"]["p1x"], 0.33);
    EXPECT_EQ(file["viewTuning"]["waveformFloorDb"], -35.0);
    EXPECT_EQ(permissions(dir / "config.json"), 0600u) << "the file holds the relay key";
}

// A record with all seven optional keys set and many values at the edge of their type or awkward
// to escape: quotes, a backslash, a line break, the ends of the 64-bit range. It must still pass
// the load's range checks, or the round trip would return defaults. For instance, one buffer of
// 4096 frames at 44100 Hz lasts about 0.093 s, well below the tape's 37.25 s.
KorvalinConfig everythingSet() {
    KorvalinConfig c;
    c.inputDeviceUID = "in \"quoted\" \\ uid";
    c.inputDeviceUIDs = std::vector<std::string>{"a", "b"};
    c.outputDeviceUID = "out";
    c.sampleRate = 44100;
    c.bufferSize = 4096;
    c.tapeLengthSeconds = 37.25;
    c.inputChannel = 2;
    c.linearInterp = true;
    c.export16Bit = false;
    c.cleanStack = true;
    c.busInputEnabled = false;
    c.runtimeFXPlaygroundFolderPath = "/tmp/play ground";
    c.viewTuning = {2, 3, 24, 512, true, -96.0};
    c.shapes = {kSteepCurve, BezierTransfer({0.2, 0.1}, {0.4, 0.3}, {0.6, 0.7}, {0.8, 0.9}), 0.1,
                -0.2, 1.5};
    c.midiMappings = {{"note", 60, 0, "play_stop"}, {"pitchBend", 0, 15, "volume"}};
    // 255 is the highest number and channel a mapping accepts.
    c.kerfinMidiMappings = {{"cc", 255, 255, "kerfin_record_arm"},
                            {"note", 1, 2, "two\nlines, \"quoted\""}};
    c.mcuInputName = "Surface In";
    c.mcuOutputName = "Surface Out";
    c.oscPort = 0;
    c.oscListenOnNetwork = true;
    c.oscOutEnabled = true;
    c.oscOutHost = "192.168.1.20";
    c.oscOutPort = 65535;
    c.oscOutHz = -5;
    c.relayEnabled = true;
    c.relayURL = "https://relay.example/in";
    c.relayAPIKey = "s3cr3t";
    // Not one of the mode names that relayConfig() recognises; the text must survive loading and
    // saving unchanged all the same.
    c.relayMode = "pcm";
    c.relayChunkMs = INT64_MIN;
    c.relayRingMs = INT64_MAX;
    c.exportWatchFolder = "/srv/exports";
    c.diagEnabled = false;
    c.diagPort = 1;
    c.auPlugins.inputEffectSlots[3] = AUSlotPersistence{1635083896, "urn:delay", true};
    // One slot more than the default eight, so the load has to grow the list to the file's length
    // instead of stopping at the default size.
    c.auPlugins.outputEffectSlots.resize(9);
    c.auPlugins.outputEffectSlots[8] = AUSlotPersistence{UINT32_MAX, "urn:tail", false};
    c.midiTriggerMode = 2;
    c.autoLoopOnFirstRecord = false;
    return c;
}

// True when every object in the text lists its keys in ascending order.
bool keysSorted(const nlohmann::ordered_json& value) {
    // Takes ordered_json because it keeps keys in the order of the text. The plain json type sorts
    // them itself, and the check would then pass for any file.
    if (value.is_array())
        return std::all_of(value.begin(), value.end(), [](const auto& v) { return keysSorted(v); });
    if (!value.is_object()) return true;
    // An empty string sorts before any other, so the first key always passes.
    std::string previous;
    for (const auto& [key, item] : value.items()) {
        if (key < previous || !keysSorted(item)) return false;
        previous = key;
    }
    return true;
}

TEST(KorvalinConfig, SaveAndLoadRoundTripEveryFieldInSortedPrettyJSON) {
    TempDir dir;
    const auto original = everythingSet();
    // A save that succeeds prints nothing.
    EXPECT_EQ(printedBy([&] { original.save(dir.path()); }), "");
    EXPECT_EQ(KorvalinConfig::load(dir.path()), original);

    const auto text = readFile(dir / "config.json");
    EXPECT_TRUE(keysSorted(nlohmann::ordered_json::parse(text)));
    // The two leading spaces show the indentation of the top level, and the comma shows that
    // another key follows.
    EXPECT_THAT(text, HasSubstr("\n  \"autoLoopOnFirstRecord\": false,\n")) << "pretty-printed";
    EXPECT_THAT(text, HasSubstr("\"componentType\": 1635083896")) << "codes as decimal numbers";
    EXPECT_EQ(Json::parse(text).size(), 36u);
    EXPECT_EQ(text, Json::parse(text).dump(2) + "\n") << "laid out as the JSON library lays it";

    // Saves over a file that still holds mcuInputName. The key must vanish, so a save writes the
    // record afresh rather than merging it into the old file.
    auto cleared = original;
    cleared.mcuInputName.reset();
    cleared.save(dir.path());
    EXPECT_THAT(readFile(dir / "config.json"), Not(HasSubstr("mcuInputName")));
    EXPECT_EQ(KorvalinConfig::load(dir.path()), cleared);
}

TEST(KorvalinConfig, UnknownKeysAreGoneAfterTheNextSave) {
    TempDir dir;
    writeFile(dir / "config.json", defaultsWith([](Json& j) { j["futureSetting"] = true; }));
    auto config = KorvalinConfig::load(dir.path());
    config.oscOutEnabled = true;
    config.save(dir.path());
    const auto file = Json::parse(readFile(dir / "config.json"));
    EXPECT_FALSE(file.contains("futureSetting"));
    EXPECT_EQ(file["oscOutEnabled"], true);
    EXPECT_FALSE(fs::exists(dir / "config.json.corrupt")) << "the file decoded: nothing to keep";
}

// The load leaves a broken file alone; it is the following save, about to replace it, that first
// puts the old content aside.
TEST(KorvalinConfig, FirstSaveOverAnUndecodableFileKeepsACopyOfIt) {
    TempDir dir;
    // The closing brace is missing, so this is not valid JSON. The relay key in it is why the copy
    // must be as private as the original, with mode 0600.
    const std::string broken = "{ \"bufferSize\": 64, \"relayAPIKey\": \"s3cr3t\" ";
    writeFile(dir / "config.json", broken);
    auto config = KorvalinConfig::load(dir.path());
    config.bufferSize = 512;
    const auto printed = printedBy([&] { config.save(dir.path()); });

    EXPECT_EQ(printed, "Warning: config.json did not decode; kept a copy as " +
                           (dir / "config.json.corrupt").string() + "\n");
    EXPECT_EQ(readFile(dir / "config.json.corrupt"), broken);
    EXPECT_EQ(permissions(dir / "config.json.corrupt"), 0600u);
    EXPECT_EQ(KorvalinConfig::load(dir.path()).bufferSize, 512u);

    // The file now holds what the previous save wrote, which decodes, so no further copy is made
    // and nothing is printed.
    config.bufferSize = 1024;
    EXPECT_EQ(printedBy([&] { config.save(dir.path()); }), "");
    EXPECT_EQ(readFile(dir / "config.json.corrupt"), broken) << "later saves leave the copy alone";

    // A second bad edit gets a copy of its own; the first one stays.
    const std::string brokenAgain = "{ \"bufferSize\": 0 }";
    // No load happens between this write and the save. The save must therefore examine the file on
    // disk itself and not rely on what an earlier load found. The text is valid JSON but does not
    // decode as a configuration, and since the first copy's name is taken, the new one gets " 2"
    // added.
    writeFile(dir / "config.json", brokenAgain);
    EXPECT_EQ(printedBy([&] { config.save(dir.path()); }),
              "Warning: config.json did not decode; kept a copy as " +
                  (dir / "config.json.corrupt 2").string() + "\n");
    EXPECT_EQ(readFile(dir / "config.json.corrupt"), broken);
    EXPECT_EQ(readFile(dir / "config.json.corrupt 2"), brokenAgain);
    EXPECT_EQ(permissions(dir / "config.json.corrupt 2"), 0600u);
}

TEST(KorvalinConfig, BadBytesFallBackWithTheWarningAndNeverPrintTheRelayKey) {
    const std::string full = everythingSet().encode().value();
    const auto keyAt = full.find("s3cr3t");
    // 131 is odd, so i * 131 + 7 runs through all 256 byte values before repeating; 512 steps give
    // each value twice, in the order 7, 138, 13 and so on.
    std::string binary;
    for (int i = 0; i < 512; ++i)
        binary += static_cast<char>((i * 131 + 7) % 256);
    // Inputs that break at different depths of parsing: no text, strings and objects cut short,
    // bytes that are not UTF-8, and 100000 nested lists that could exhaust the stack of a
    // recursive parser. The last one passes its length, 18, because the text contains a null byte
    // at which a plain C string would end.
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"empty", ""},
        {"cut inside the relay key", full.substr(0, keyAt + 3)},
        {"cut in half", full.substr(0, full.size() / 2)},
        {"binary", binary},
        {"invalid UTF-8 in a string", "{\"relayAPIKey\": \"s3cr3t\xff\xfe\"}"},
        {"deeply nested",
         "{\"midiMappings\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
        {"nested null bytes", std::string("{\"sampleRate\"\0: 1}", 18)},
    };
    for (const auto& [name, contents] : inputs) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir / "config.json", contents);
        KorvalinConfig loaded;
        const auto printed = printedBy([&] { loaded = KorvalinConfig::load(dir.path()); });
        EXPECT_EQ(loaded, KorvalinConfig{});
        EXPECT_THAT(printed, StartsWith(kParseWarning));
        // Parse errors from nlohmann quote the last text read, which in the invalid UTF-8 case
        // includes the key. The warning must not pass that text on.
        EXPECT_THAT(printed, Not(HasSubstr("s3cr3t")));
        EXPECT_EQ(readFile(dir / "config.json"), contents);
    }
}

// Each save fails for its own reason, and the good file written first has to stay byte for byte
// the same.
TEST(KorvalinConfig, WriteFailuresArePrintedAndLeaveTheFileAlone) {
    TempDir dir;
    KorvalinConfig{}.save(dir.path());
    const auto before = readFile(dir / "config.json");

    KorvalinConfig notFinite;
    // JSON has no NaN, and nlohmann would write null in its place. The save refuses instead and
    // names the key.
    notFinite.shapes.clipColorR = NAN;
    EXPECT_EQ(printedBy([&] { notFinite.save(dir.path()); }),
              kWriteWarning + "key \"shapes.clipColorR\" is not a finite number\n");
    KorvalinConfig badText;
    badText.mcuOutputName = "Surface \xff";
    EXPECT_EQ(printedBy([&] { badText.save(dir.path()); }),
              kWriteWarning + "a text value is not valid UTF-8\n");
    EXPECT_EQ(readFile(dir / "config.json"), before);

    // A folder that does not exist: the load returns the defaults and reports the failed write.
    KorvalinConfig loaded;
    // With no file to read, the load tries to create one, which fails because it does not create
    // the folder. Here the printed prefix is that of the write warning, not the parse warning.
    const auto printed = printedBy([&] { loaded = KorvalinConfig::load(dir / "missing"); });
    EXPECT_EQ(loaded, KorvalinConfig{});
    EXPECT_THAT(printed, StartsWith(kWriteWarning + "cannot create a temporary file for "));
}

// The path holds something that could block a reader, feed it without end or fill memory. Load and
// save must both give up quickly, say why, and leave the thing in place.
TEST(KorvalinConfig, AHostileFileIsNeitherUsedNorReplacedAndNeverStopsTheLoad) {
    struct HostileCase {
        test::Hostile kind;
        std::string reason;
        fs::file_type left; // what stays at the file's place
    };
    // The size limit is 67108864 bytes, 64 MiB; the sparse file claims 1 GiB, sixteen times as
    // much.
    const std::vector<HostileCase> cases = {
        {test::Hostile::hugeSparse, "it holds 1073741824 bytes, more than the 67108864 it can hold",
         fs::file_type::regular},
        {test::Hostile::linkToDevZero, "not a regular file", fs::file_type::symlink},
        {test::Hostile::fifo, "not a regular file", fs::file_type::fifo},
        {test::Hostile::folder, "Is a directory", fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::describe(c.kind));
        TempDir dir;
        const auto file = dir / "config.json";
        test::makeHostile(file, c.kind);
        const auto run = test::runBounded([&] {
            auto loaded = KorvalinConfig::load(dir.path());
            // A mismatch is reported as text, because the run's output is compared in full below
            // and an extra line makes that comparison fail.
            if (loaded != KorvalinConfig{}) std::printf("not the defaults\n");
            loaded.save(dir.path());
        });
        // Stops the test here, since the output and memory figures mean little for a run that did
        // not end.
        ASSERT_TRUE(run.finished) << run.printed;
        const std::string cannotRead = "cannot read " + file.string() + ": " + c.reason + "\n";
        // The first half comes from the load and the second from the save, both with the same
        // reason.
        EXPECT_EQ(run.printed, kParseWarning + cannotRead + kWriteWarning +
                                   "left the existing file alone: " + cannotRead);
        EXPECT_LT(run.extraMemoryKiB, test::kLoaderMemoryKiB);
        // symlink_status does not follow links, so the link itself is seen and not the device it
        // points to.
        EXPECT_EQ(fs::symlink_status(file).type(), c.left);
    }
}

TEST(KorvalinConfig, ConfigurationFolderFollowsHowTheProgramRuns) {
    TempDir dir;
    const test::ScopedEnv dataHome("XDG_DATA_HOME", dir.path().string());
    // This call creates the folder under XDG_DATA_HOME that the next check looks for. A program
    // path inside a build tree gives the current folder instead.
    EXPECT_EQ(KorvalinConfig::bundleResourceDir("/usr/bin/korvalin"), dir / "Korvalin");
    EXPECT_TRUE(fs::is_directory(dir / "Korvalin")) << "created when installed";
    EXPECT_EQ(KorvalinConfig::bundleResourceDir("/home/me/src/build/dev/korvalin"),
              fs::current_path());
    EXPECT_EQ(KorvalinConfig::bundleResourceDir(), fs::current_path()) << "tests run uninstalled";
}

// A user may fill the file's bound with mappings; written without spaces,
// each takes fifty-odd bytes of text and ten times that as a JSON tree.
TEST(KorvalinConfig, ALongMappingListLoadsAndSavesInMemoryInProportionToTheFile) {
    TempDir dir;
    KorvalinConfig config;
    const std::string targets[] = {"playStop", "recToggle", "cursor", "overwriteToggle"};
    // Every tenth mapping goes to the kerfin list, giving 10000 there and 90000 in the other. The
    // remainders keep number within 0 to 127 and channel within 0 to 15; i = 30, for example,
    // gives the kerfin list a "cc" mapping with number 30, channel 14 and target "cursor".
    for (int i = 0; i < 100000; ++i) {
        auto& list = i % 10 == 0 ? config.kerfinMidiMappings : config.midiMappings;
        list.push_back({i % 3 == 0 ? "cc" : "note", static_cast<uint8_t>(i % 128),
                        static_cast<uint8_t>(i % 16), targets[i % 4]});
    }
    writeFile(dir / "config.json", Json(config).dump());
    const auto compactBytes = static_cast<int64_t>(fs::file_size(dir / "config.json"));

    KorvalinConfig loaded;
    int64_t loadPeak = 0;
    {
        // The inner block limits the counter to the load alone, so the comparison after it does
        // not add to the peak.
        const test::AllocationCounter counter;
        loaded = KorvalinConfig::load(dir.path());
        loadPeak = counter.peakBytes();
    }
    EXPECT_EQ(loaded, config);
    // A complete JSON tree of the file would take about ten times its size, so a limit of four
    // fails if the loader builds one.
    EXPECT_LT(loadPeak, 4 * compactBytes);

    int64_t savePeak = 0;
    {
        const test::AllocationCounter counter;
        loaded.save(dir.path());
        savePeak = counter.peakBytes();
    }
    // Measured again because the save writes the indented form, which is larger than the compact
    // text loaded above.
    const auto prettyBytes = static_cast<int64_t>(fs::file_size(dir / "config.json"));
    EXPECT_LT(savePeak, 4 * prettyBytes);
    EXPECT_EQ(KorvalinConfig::load(dir.path()), config);
}

// Written pretty, a list that filled the bound when compact no longer fits:
// the next start would refuse the file and lose every setting.
TEST(KorvalinConfig, ASaveBeyondTheFileBoundIsRefusedAndTheFileKept) {
    TempDir dir;
    KorvalinConfig config;
    config.bufferSize = 256;
    config.save(dir.path());
    const auto before = readFile(dir / "config.json");

    // One target is 1048576 characters long, so 65 of them come to 68157440 bytes, more than the
    // limit of 67108864 even before the other text is counted.
    const std::string longTarget(1 << 20, 't');
    for (int i = 0; i < 65; ++i)
        config.midiMappings.push_back({"cc", 1, 0, longTarget});
    const auto printed = printedBy([&] { config.save(dir.path()); });
    EXPECT_THAT(printed, StartsWith(kWriteWarning + "it would hold "));
    EXPECT_THAT(printed, HasSubstr(" bytes, more than the 67108864 it can hold\n"));
    // Compared as a plain bool because EXPECT_EQ would print both texts on failure, and a file
    // wrongly saved would be over 64 MiB.
    EXPECT_TRUE(readFile(dir / "config.json") == before) << "left as it was";
    EXPECT_EQ(KorvalinConfig::load(dir.path()).bufferSize, 256u);
}

TEST(KorvalinConfig, RelayConfigReadsTheModeAndCarriesTheRest) {
    using Mode = StreamSender::Mode;
    // Mode names match in exact lower case; any other text here, including "OPUS" and the empty
    // string, falls back to raw without an error.
    const std::pair<const char*, Mode> modes[] = {{"raw", Mode::raw}, {"opus", Mode::opus},
                                                  {"mp3", Mode::mp3}, {"OPUS", Mode::raw},
                                                  {"pcm", Mode::raw}, {"", Mode::raw}};
    KorvalinConfig c;
    c.relayEnabled = true;
    c.relayURL = "https://relay.example/in";
    c.relayAPIKey = "s3cr3t";
    c.relayChunkMs = 20;
    c.relayRingMs = 500;
    // Only the mode changes from round to round, so the checks on the other fields show that they
    // are carried over whatever the mode is.
    for (const auto& [text, mode] : modes) {
        c.relayMode = text;
        const auto relay = c.relayConfig();
        EXPECT_EQ(relay.mode, mode) << text;
        EXPECT_TRUE(relay.enabled);
        EXPECT_EQ(relay.url, c.relayURL);
        EXPECT_EQ(relay.apiKey, c.relayAPIKey);
        EXPECT_EQ(relay.chunkMs, 20);
        EXPECT_EQ(relay.ringMs, 500);
    }
}

} // namespace
} // namespace kr
