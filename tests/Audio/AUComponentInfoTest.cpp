/*
 * Checks that a plug-in listing becomes one entry per component, sorted by name. ListedComponents
 * answers from a fixed vector, so a test picks the listing order itself, hands the fake to
 * discoverAUComponents and compares the entries that come back. No plug-in is ever instantiated.
 */
#include "Audio/AUComponentInfo.h"

#include <gtest/gtest.h>
#include <vector>

namespace kr {
namespace {

// Lists given components for one type, in the order given.
class ListedComponents final : public PluginComponents {
public:
    ListedComponents(uint32_t type, std::vector<PluginComponent> listed)
        : type_(type), listed_(std::move(listed)) {}

    // Any other type gets an empty vector, which is how the first test asks for instruments and
    // expects no entries.
    std::vector<PluginComponent> components(uint32_t type) const override {
        return type == type_ ? listed_ : std::vector<PluginComponent>{};
    }
    // The completion is dropped uncalled, so code that waited here for a unit would never get one.
    void instantiate(const PluginDescription&, PluginRenderSettings, Completion) override {}

private:
    uint32_t type_;
    std::vector<PluginComponent> listed_;
};

PluginComponent effect(const char* uri, const char* name, const char* maker = "") {
    return {{kPluginTypeEffect, uri}, name, maker};
}

// Reducing the entries to URIs tells apart those whose names differ only in case.
std::vector<std::string> urisOf(const std::vector<AUComponentInfo>& infos) {
    std::vector<std::string> uris;
    for (const auto& info : infos)
        uris.push_back(info.componentDescription.uri);
    return uris;
}

// GCC 12 at -O3: a false -Wmaybe-uninitialized on the strings of these temporaries
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(AUComponentInfoTest, MakesOneEntryPerComponent) {
    const ListedComponents components(kPluginTypeEffect,
                                      {effect("urn:fx:delay", "Delay", "Maker A")});
    const auto infos = discoverAUComponents(components, kPluginTypeEffect, "Effect");
    ASSERT_EQ(infos.size(), 1u);
    // The id is a decimal number, a colon and the URI, and the URI keeps its own colons.
    EXPECT_EQ(infos[0], (AUComponentInfo{
                            .id = "1635083896:urn:fx:delay",
                            .name = "Delay",
                            .manufacturerName = "Maker A",
                            .componentDescription = {kPluginTypeEffect, "urn:fx:delay"},
                            .typeName = "Effect",
                        }));
    EXPECT_TRUE(discoverAUComponents(components, kPluginTypeInstrument, "Instrument").empty());
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

TEST(AUComponentInfoTest, SortsByNameIgnoringCaseAndKeepsTheOrderOfEqualNames) {
    // The three delays must stay in listed order: urn:1, urn:3, urn:6. Their makers run B, A, C,
    // so a sort that broke ties by maker would put urn:3 first and fail.
    const ListedComponents components(kPluginTypeEffect, {
                                                             effect("urn:4", "chorus"),
                                                             effect("urn:1", "delay", "Maker B"),
                                                             effect("urn:2", "Reverb"),
                                                             effect("urn:3", "Delay", "Maker A"),
                                                             effect("urn:5", "Bitcrusher"),
                                                             effect("urn:6", "DELAY", "Maker C"),
                                                         });
    const auto infos = discoverAUComponents(components, kPluginTypeEffect, "Effect");
    EXPECT_EQ(urisOf(infos),
              (std::vector<std::string>{"urn:5", "urn:4", "urn:1", "urn:3", "urn:6", "urn:2"}));
}

} // namespace
} // namespace kr
