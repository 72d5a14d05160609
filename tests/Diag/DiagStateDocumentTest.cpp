/*
 * Checks the JSON text DiagStateDocument builds from a LooperState, and the states for which it
 * yields no text. The first test compares the complete string, which pins key order, spacing and
 * number format together; the later ones parse the text or search it for one fragment. Each test
 * fills its own state, so none depends on another.
 */
#include "Diag/DiagStateDocument.h"

#include "Diag/DiagRig.h"
#include "State/LooperState.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

TEST(DiagStateDocument, WritesEveryMemberCompactlyInNameOrder) {
    LooperState state;
    test::fillTwoTracks(state);
    EXPECT_EQ(
        DiagStateDocument::build(state).text(),
        R"({"activeTrack":1,"autoLoopOnFirstRecord":true,"bars":1,"beats":4,"bpm":120.0,)"
        R"("busPeak":0.375,"head":96000,"loopActive":true,"loopIn":48000,"loopOut":144000,)"
        R"("midiTriggerMode":2,"oscOutEnabled":true,"oscOutHost":"10.0.0.7","oscOutPort":9001,)"
        R"("peakInL":0.5,"peakInR":0.25,"peakOutL":1.0,"peakOutR":0.0625,"playing":true,)"
        R"("recording":true,"sampleRate":48000.0,"tapeDir":-1,"tapeLength":5760000,)"
        R"("tapeSpeed":2,"trackCount":2,"tracks":[)"
        R"({"i":0,"muted":false,"peakL":0.25,"peakR":0.125,"side":0,"vol":0.5,"writeEnd":0},)"
        R"({"i":1,"muted":true,"peakL":0.0,"peakR":1.0,"side":1,"vol":0.75,"writeEnd":0}],)"
        R"("writeEnd":96000})");
}

TEST(DiagStateDocument, ShortTrackListsTakeFallbacksAndNoTracksIsAnEmptyArray) {
    LooperState state;
    state.trackCount = 3;
    // With three tracks, index 2 lies past the end of every list set here and so shows all the
    // fallbacks at once, while index 1 mixes a real peakR with fallbacks.
    state.syncedTrackVols = {0.5f};
    state.syncedTrackMuted = {true};
    state.syncedTrackSide = {1};
    state.syncedTrackPeakL = std::vector<float>{};
    state.syncedTrackPeakR = {0.25f, 0.5f};
    const auto document = nlohmann::json::parse(*DiagStateDocument::build(state).text());
    const auto fallback = nlohmann::json::parse(
        R"({"i":2,"muted":false,"peakL":0.0,"peakR":0.0,"side":0,"vol":1.0,"writeEnd":0})");
    EXPECT_EQ(document["tracks"][0]["vol"], 0.5);
    EXPECT_EQ(document["tracks"][1]["peakR"], 0.5);
    EXPECT_EQ(document["tracks"][1]["muted"], false);
    EXPECT_EQ(document["tracks"][2], fallback);

    state.trackCount = 0;
    // The per-track lists still hold their entries, so the empty array has to follow from
    // trackCount alone.
    const auto empty = *DiagStateDocument::build(state).text();
    EXPECT_NE(empty.find(R"("trackCount":0,"tracks":[],)"), std::string::npos) << empty;
    // No loop: no tempo.
    EXPECT_NE(empty.find(R"("bars":0,"beats":0,"bpm":0.0,)"), std::string::npos) << empty;
}

TEST(DiagStateDocument, LevelsReadBackAsTheSameFloats) {
    LooperState state;
    // Neither 0.1 nor 0.7 is exact in binary, so the text needs enough digits for the parsed
    // double to narrow back to the same float.
    state.peakInL = 0.1f;
    state.syncedTrackVols = {0.7f};
    const auto document = nlohmann::json::parse(*DiagStateDocument::build(state).text());
    EXPECT_EQ(document["peakInL"].get<float>(), 0.1f);
    EXPECT_EQ(document["tracks"][0]["vol"].get<float>(), 0.7f);
}

TEST(DiagStateDocument, AValueJsonCannotHoldGivesNoDocument) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // JSON has no NaN or infinity, and the byte 0xFF never occurs in valid UTF-8. Each case spoils
    // one field of a default state, so a single bad value must be enough to withhold the whole
    // document.
    const std::vector<std::function<void(LooperState&)>> spoilers = {
        [&](LooperState& s) { s.syncedTrackPeakL = {nan}; },
        [&](LooperState& s) { s.peakOutR = inf; },
        [&](LooperState& s) { s.busPeak = -inf; },
        [&](LooperState& s) { s.syncedTrackVols = {nan}; },
        [&](LooperState& s) { s.sampleRate = std::numeric_limits<double>::infinity(); },
        [&](LooperState& s) { s.oscOutHost = "host\xFF"; },
    };
    for (size_t i = 0; i < spoilers.size(); ++i) {
        LooperState state;
        spoilers[i](state);
        EXPECT_EQ(DiagStateDocument::build(state).text(), std::nullopt) << "case " << i;
    }
}

} // namespace
} // namespace kr
