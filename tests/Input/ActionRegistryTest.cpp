/*
 * Exercises ActionRegistry and the text form of ActionCategory without a populated table. Actions
 * are registered with closures that append to a shared log, then fired and released by id, so the
 * log shows which closure ran and in what order. Lookups by id and by category are checked on the
 * same registry, including ids that were not registered.
 */
#include "Input/ActionRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

using testing::ElementsAre;

std::vector<std::string> idsOf(const std::vector<RegisteredAction>& actions) {
    std::vector<std::string> ids;
    for (const auto& action : actions)
        ids.push_back(action.id);
    return ids;
}

TEST(ActionCategory, TenCaseSensitiveRawValuesInOrder) {
    std::vector<std::string_view> raws;
    for (auto category : kAllActionCategories)
        raws.push_back(rawValue(category));
    EXPECT_THAT(raws, ElementsAre("Transport", "Recording", "Loop", "Mixer", "TapeRef", "Track",
                                  "FX", "Kerfin", "Windows", "App"));
    EXPECT_EQ(actionCategoryFromRaw("TapeRef"), ActionCategory::taperef);
    EXPECT_EQ(actionCategoryFromRaw("taperef"), std::nullopt);
    EXPECT_EQ(nlohmann::json(ActionCategory::fx), "FX");
    // The match is exact: "Fx" is not "FX", so the JSON conversion throws, while the plain lookup
    // above answers with nullopt.
    EXPECT_THROW(nlohmann::json("Fx").get<ActionCategory>(), nlohmann::json::exception);
}

TEST(ActionRegistry, RegistrationOrderSurvivesReplacement) {
    ActionRegistry registry;
    std::vector<std::string> log;
    // The text is captured by copy because the closure outlives this call; the log is captured by
    // reference.
    const auto logging = [&](std::string text) { return [&log, text] { log.push_back(text); }; };
    registry.registerAction(
        {"play_stop", "Play / Stop", ActionCategory::transport, false, logging("play")});
    registry.registerAction(
        {"rewind", "Rewind to Start", ActionCategory::transport, false, logging("rewind")});
    registry.registerAction({"punch_record", "Punch Record (hold)", ActionCategory::recording,
                             false, logging("punch in"), logging("punch out")});
    // Registering a known id swaps name, repeat flag and closure but keeps the slot, so "rewind"
    // stays second and ahead of "punch_record".
    registry.registerAction(
        {"rewind", "Rewind", ActionCategory::transport, true, logging("new rewind")});

    EXPECT_THAT(idsOf(registry.allActions()), ElementsAre("play_stop", "rewind", "punch_record"));
    EXPECT_THAT(idsOf(registry.actionsInCategory(ActionCategory::transport)),
                ElementsAre("play_stop", "rewind"));
    EXPECT_TRUE(registry.actionsInCategory(ActionCategory::app).empty());
    EXPECT_EQ(registry.action("rewind")->name, "Rewind");
    EXPECT_EQ(registry.action("nope"), nullptr);

    for (auto id : {"rewind", "nope"})
        registry.fire(id);
    // A release needs no earlier fire: "punch out" is logged without "punch in". An action without
    // a release closure and an unknown id are both ignored.
    for (auto id : {"play_stop", "punch_record", "nope"})
        registry.release(id);
    EXPECT_THAT(log, ElementsAre("new rewind", "punch out"));
}

} // namespace
} // namespace kr
