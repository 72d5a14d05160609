/*
 * Checks how SessionState becomes JSON text through encode and comes back through decode, and what
 * each reports when it fails. fullState builds one filled record in memory; fullDocument encodes
 * and parses it, and fullWith edits that parsed copy and returns it as text for decode. A failure
 * case built this way differs from a valid document in one place, so its error can be compared
 * word for word. Values that cannot be written are tested the other way round, by editing the
 * record before encode.
 */
#include "State/SessionState.h"

#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kr {
namespace {

using Json = nlohmann::json;
using testing::StartsWith;

// Decoding fails when one of these 17 is missing, while the other keys that fullState fills are
// optional. A key that becomes required belongs here too.
const std::vector<std::string> kRequiredKeys = {
    "headPos",   "loopIn",  "loopOut",    "loopActive", "loopDivisions", "tapeDir",
    "tapeSpeed", "playVol", "inputVol",   "inputPan",   "overwriteMode", "refOn",
    "refStart",  "refLen",  "cleanStack", "tapeLength", "sampleRate"};

// A record with every field set, as a capture fills it.
SessionState fullState() {
    // Members not assigned here, such as loopIn, keep the defaults of SessionState. Those from
    // trackCount down are optional and reach the text only because they hold a value.
    SessionState state;
    state.headPos = 1200;
    state.loopOut = 96000;
    state.playVol = 0.8f;
    state.tapeLength = 96000;
    state.sampleRate = 48000;
    state.trackCount = 2;
    state.activeTrack = 1;
    state.trackVols = {{1.0f, 0.5f}};
    state.trackRefOn = {{false, true}};
    state.trackRefStart = {{0, 10}};
    state.trackRefLen = {{0, 20}};
    state.trackSide = {{0, 1}};
    state.trackRefOnB = {{true, false}};
    state.trackRefStartB = {{5, 0}};
    state.trackRefLenB = {{6, 0}};
    state.trackPans = {{-0.25f, 0.25f}};
    state.writeFX = WriteVuzuzoveSettings{};
    state.writeFX->hiss = {.enabled = true, .sane = 0.3f, .mess = 0.1f};
    // The optional must hold a chain before slot1 can be reached. slot0 keeps its default and is
    // what the unknown-effect case overwrites.
    state.inputFX = RuntimeFXChainState{};
    state.inputFX->slot1 = {
        .effect = FXSlotEffect::hall, .stage = 2, .params2 = FXSlotParams{0.1f, 0.2f, 0.3f}};
    state.outputFX = RuntimeFXChainState{};
    state.trackMuted = {{false, true}};
    state.writeEnds = std::vector<int64_t>(512, 0);
    return state;
}

Json fullDocument() {
    return Json::parse(*fullState().encode());
}

// The edit works on the parsed tree, not on the text, so the result stays well-formed JSON and
// only the edited key can make decoding fail.
std::string fullWith(const std::function<void(Json&)>& edit) {
    Json document = fullDocument();
    edit(document);
    return document.dump();
}

TEST(SessionState, WritesEveryFilledKeySortedAndPrettyAndReadsItBack) {
    const auto text = fullState().encode();
    ASSERT_TRUE(text) << text.error();
    const Json document = Json::parse(*text);
    // 17 required keys plus the 16 optional ones that fullState fills.
    EXPECT_EQ(document.size(), 33u);

    // Pretty-printed, keys in ascending order at every level.
    EXPECT_THAT(*text, StartsWith("{\n  \"activeTrack\": 1,\n  \"cleanStack\": false,\n"));
    std::vector<std::string> topLevel;
    for (const auto& item : document.items())
        topLevel.push_back(item.key());
    EXPECT_TRUE(std::is_sorted(topLevel.begin(), topLevel.end()));
    EXPECT_LT(text->find("\"autoAttenuate\""), text->find("\"toneLoss\""));

    const auto decoded = SessionState::decode(*text);
    ASSERT_TRUE(decoded) << decoded.error();
    // Encoding the decoded record must give the same text to the last character, which also covers
    // the members not checked one by one below.
    EXPECT_EQ(decoded->encode(), text);
    EXPECT_EQ(decoded->inputFX->slot1.params2->mix, 0.3f);
    EXPECT_EQ(decoded->trackRefOn, (std::vector<bool>{false, true}));
}

TEST(SessionState, OptionalKeysMayBeAbsentOrNullAndAreNotWrittenWithoutAValue) {
    Json requiredOnly;
    for (const auto& key : kRequiredKeys)
        requiredOnly[key] = fullDocument()[key];
    // A null optional key reads like an absent one and an unknown key is skipped; the count of 17
    // at the end shows that neither is written back.
    requiredOnly["writeFX"] = nullptr;
    requiredOnly["someFutureKey"] = {1, 2, 3};

    const auto decoded = SessionState::decode(requiredOnly.dump());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_FALSE(decoded->trackCount);
    EXPECT_FALSE(decoded->writeFX);
    EXPECT_FALSE(decoded->writeEnds);
    EXPECT_EQ(decoded->headPos, 1200);
    EXPECT_EQ(Json::parse(*decoded->encode()).size(), kRequiredKeys.size());
}

TEST(SessionState, EveryRequiredKeyIsRequired) {
    for (const auto& key : kRequiredKeys) {
        const auto decoded = SessionState::decode(fullWith([&](Json& j) { j.erase(key); }));
        ASSERT_FALSE(decoded) << key;
        EXPECT_EQ(decoded.error(), "key \"" + key + "\" is missing");
    }
}

TEST(SessionState, FilesThatDoNotDecodeNameTheirProblem) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Types are not converted: 1 is no flag and "12" is no integer. 1e39 fits a double but exceeds
    // the largest float, about 3.4e38. List errors give the entry's index from zero, while errors
    // inside an effect record are wrapped behind its top-level key.
    const std::vector<Case> cases = {
        {"integer as text", fullWith([](Json& j) { j["headPos"] = "12"; }),
         "key \"headPos\" must be an integer"},
        {"fraction for an integer", fullWith([](Json& j) { j["tapeLength"] = 96000.5; }),
         "key \"tapeLength\" must be a whole number"},
        {"number for a flag", fullWith([](Json& j) { j["loopActive"] = 1; }),
         "key \"loopActive\" must be true or false"},
        {"required key null", fullWith([](Json& j) { j["sampleRate"] = nullptr; }),
         "key \"sampleRate\" is null"},
        {"float beyond 32 bits", fullWith([](Json& j) { j["playVol"] = 1e39; }),
         "key \"playVol\" is out of range for a 32-bit float"},
        {"optional of the wrong type", fullWith([](Json& j) { j["trackCount"] = "2"; }),
         "key \"trackCount\" must be an integer"},
        {"list entry of the wrong type", fullWith([](Json& j) { j["trackVols"][1] = true; }),
         "key \"trackVols[1]\" must be a number"},
        {"flag list holding a number", fullWith([](Json& j) { j["trackRefOnB"][0] = 1; }),
         "key \"trackRefOnB[0]\" must be true or false"},
        {"list that is not a list", fullWith([](Json& j) { j["writeEnds"] = 0; }),
         "key \"writeEnds\" must be a list"},
        {"write effects lacking a stage", fullWith([](Json& j) { j["writeFX"].erase("hiss"); }),
         "key \"writeFX\" is invalid: key 'hiss' not found"},
        {"unknown runtime effect",
         fullWith([](Json& j) { j["inputFX"]["slot0"]["effect"] = "laser"; }),
         "key \"inputFX\" is invalid: unknown FXSlotEffect \"laser\""},
        {"not an object", "[1, 2]", "the file does not hold a JSON object"},
        {"empty file", "",
         "not valid JSON: parse error at line 1, column 1: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        const auto decoded = SessionState::decode(c.text);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name;
    }

    // A file cut short anywhere never decodes and never crashes.
    const std::string whole = fullDocument().dump(2);
    // cut stays below the full length, so each prefix lacks at least the closing brace; cut 0 is
    // the empty text.
    for (size_t cut = 0; cut < whole.size(); cut += 97) {
        const auto decoded = SessionState::decode(whole.substr(0, cut));
        ASSERT_FALSE(decoded) << cut;
        EXPECT_THAT(decoded.error(), StartsWith("not valid JSON: ")) << cut;
    }
}

TEST(SessionState, ValuesThatJsonCannotHoldFailTheEncoding) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        // The edits reach through optionals, so fullState must keep trackPans, writeFX, inputFX
        // and the params2 of slot1 filled.
        std::function<void(SessionState&)> edit;
        std::string error;
    };
    // JSON has no number for NaN or infinity. encode names the whole path down to the bad value,
    // as in writeFX.hiss.mess.
    const std::vector<Case> cases = {
        {[&](SessionState& s) { s.playVol = nan; }, "key \"playVol\" is not a finite number"},
        {[&](SessionState& s) { (*s.trackPans)[1] = -inf; },
         "key \"trackPans[1]\" is not a finite number"},
        {[&](SessionState& s) { s.writeFX->hiss.mess = inf; },
         "key \"writeFX.hiss.mess\" is not a finite number"},
        {[&](SessionState& s) { s.inputFX->slot1.params2->param1 = nan; },
         "key \"inputFX.slot1.params2.param1\" is not a finite number"},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps an earlier bad value from being reported in place of
        // the new one.
        SessionState state = fullState();
        c.edit(state);
        const auto text = state.encode();
        ASSERT_FALSE(text) << c.error;
        EXPECT_EQ(text.error(), c.error);
    }
}

} // namespace
} // namespace kr
