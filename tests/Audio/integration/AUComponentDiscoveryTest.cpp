/*
 * Runs component discovery over the LV2 plug-ins behind the suite's `components` and checks what
 * comes back for instruments, for effects and for other type codes. The fixture's helpers reduce
 * the returned infos to names or URIs, so the expectations compare plain strings in the order of
 * discovery. Exact comparisons look only at URIs with the mda prefix, so other plug-ins in the
 * list do not disturb them. Ids, type names and sort order are checked on the full lists.
 */
#include "Audio/AUComponentInfo.h"
#include "Platform/Text/CaseInsensitiveCollator.h"
#include "support/TestPlugins.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kr {
namespace {

using ::testing::IsSupersetOf;
using ::testing::UnorderedElementsAreArray;

// The effects of mda-lv2: everything but its instruments and generators.
const std::vector<std::string> kMdaEffects = {
    "Ambience", "Bandisto", "Combo",     "DeEss",     "Degrade",  "Delay",
    "Detune",   "Dither",   "DubDelay",  "Dynamics",  "Image",    "Leslie",
    "Limiter",  "Loudness", "MultiBand", "Overdrive", "RePsycho", "RezFilter",
    "RingMod",  "RoundPan", "Splitter",  "Stereo",    "SubSynth", "TalkBox",
    "ThruZero", "Tracker",  "Transient", "VocInput",  "Vocoder"};

class AUComponentDiscoveryTest : public test::LV2PluginSuite {
protected:
    static std::vector<std::string> names(const std::vector<AUComponentInfo>& infos) {
        std::vector<std::string> result;
        for (const auto& info : infos)
            result.push_back(info.name);
        return result;
    }
    static std::vector<std::string> uris(const std::vector<AUComponentInfo>& infos) {
        std::vector<std::string> result;
        for (const auto& info : infos)
            result.push_back(info.componentDescription.uri);
        return result;
    }
    // Keeps the order of discovery and drops what lies outside the mda prefix, so a result can be
    // compared with a complete list.
    static std::vector<std::string> mdaUris(const std::vector<AUComponentInfo>& infos) {
        std::vector<std::string> result;
        for (const auto& uri : uris(infos))
            if (uri.starts_with(test::kMdaPluginPrefix)) result.push_back(uri);
        return result;
    }
};

TEST_F(AUComponentDiscoveryTest, InstrumentsAreTheFourMdaSynthesizersSorted) {
    const auto instruments = discoverAUComponents(*components, kPluginTypeInstrument, "Instrument");
    std::vector<AUComponentInfo> mda;
    // Copying keeps the order, so comparing the names below checks the sorting as well as the
    // selection.
    std::ranges::copy_if(instruments, std::back_inserter(mda), [](const AUComponentInfo& info) {
        return info.componentDescription.uri.starts_with(test::kMdaPluginPrefix);
    });
    // "MDA ePiano" sorts by its letters, among the upper-case names.
    EXPECT_EQ(names(mda),
              (std::vector<std::string>{"MDA DX10", "MDA ePiano", "MDA JX10", "MDA Piano"}));
    for (const auto& info : instruments) {
        EXPECT_EQ(info.typeName, "Instrument");
        EXPECT_EQ(info.componentDescription.type, kPluginTypeInstrument);
        // The id joins a decimal number for the type, a colon and the URI. Effects carry another
        // number, so the URI alone is not the id.
        EXPECT_EQ(info.id, "1635085685:" + info.componentDescription.uri);
        EXPECT_FALSE(info.componentDescription.uri.starts_with("http://korvalin.test/"))
            << "no test plug-in is an instrument: " << info.componentDescription.uri;
    }
}

TEST_F(AUComponentDiscoveryTest, EffectsAreTheMdaEffectsAndTheTestEffects) {
    const auto effects = discoverAUComponents(*components, kPluginTypeEffect, "Effect");
    std::vector<std::string> expectedMda;
    for (const auto& name : kMdaEffects)
        expectedMda.push_back(test::kMdaPluginPrefix + name);
    // Any order will do here, as the sorting is checked further down, but the counts must match: a
    // plug-in listed twice fails just as a missing one does.
    EXPECT_THAT(mdaUris(effects), UnorderedElementsAreArray(expectedMda))
        << "instruments and generators (BeatBox, Shepard, TestTone) are left out";
    // A superset check, because the mda effects are in the same list.
    EXPECT_THAT(uris(effects),
                IsSupersetOf({test::kRunLengthPluginUri, test::kMonoPluginUri,
                              test::kNamelessPluginUri, test::kMissingBinaryPluginUri}));
    // The URIs are strings, so this compares text and not pointers. Counting also works on the
    // temporary list, where an iterator into it would be left dangling.
    for (const char* absent : {test::kUnsupportedPluginUri, test::kDeafInstrumentPluginUri})
        EXPECT_EQ(std::ranges::count(uris(effects), absent), 0) << absent;

    const CaseInsensitiveCollator collator;
    // Fails only where a later name collates before an earlier one, so names that compare equal
    // may stand in either order.
    EXPECT_TRUE(std::ranges::is_sorted(effects, [&](const auto& a, const auto& b) {
        return collator.compare(a.name, b.name) < 0;
    }));
    for (const auto& info : effects) {
        EXPECT_EQ(info.typeName, "Effect");
        EXPECT_EQ(info.id, "1635083896:" + info.componentDescription.uri);
    }
}

TEST_F(AUComponentDiscoveryTest, NamesAndMakersFallBackAsDeclared) {
    const auto effects = discoverAUComponents(*components, kPluginTypeEffect, "Effect");
    struct Case {
        const char* uri;
        const char* name;
        const char* manufacturer;
    };
    const std::vector<Case> cases = {
        {test::kRunLengthPluginUri, "Korvalin Test Run Length", "Korvalin Tests"}, // the author
        {test::kMonoPluginUri, "Korvalin Test Mono", "Korvalin Test Project"},     // the project
        {test::kNamelessPluginUri, "?", ""},                                       // neither
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        // The projection yields the URI of each info, and the wanted URI is made a string to be
        // compared with it by content.
        const auto found = std::ranges::find(effects, std::string(c.uri), [](const auto& info) {
            return info.componentDescription.uri;
        });
        // Stops the test before the end iterator could be dereferenced below; the trace above
        // names the URI that was not found.
        ASSERT_NE(found, effects.end());
        EXPECT_EQ(found->name, c.name);
        EXPECT_EQ(found->manufacturerName, c.manufacturer);
    }
}

TEST_F(AUComponentDiscoveryTest, OtherTypesListNothing) {
    // A type code that is neither instrument nor effect gives an empty list, whatever type name
    // goes with it.
    EXPECT_TRUE(discoverAUComponents(*components, 0, "Generator").empty());
    EXPECT_TRUE(discoverAUComponents(*components, 1635085676, "Mixer").empty());
}

} // namespace
} // namespace kr
