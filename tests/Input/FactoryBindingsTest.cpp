/*
 * Pins down the built-in bindings: how many there are, their order, which fields each record fills
 * and whether its chord can be matched. The keyboard and pad tables are joined into one list, so a
 * single index addresses both. Inserting or moving a table row shifts the indexes and counts used
 * here, which then have to be updated together.
 */
#include "Input/FactoryBindings.h"

#include "Input/InputChordMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace kr {
namespace {

using Chord = std::vector<std::string>;

// Keyboard rows come first and pads after them: 134 keyboard records take indexes 0 to 133 and the
// nine pads 134 to 142.
std::vector<InputBinding> factoryList() {
    auto list = defaultKeyboardBindings();
    for (auto& pad : defaultJoystickBindings())
        list.push_back(std::move(pad));
    return list;
}

TEST(FactoryBindings, SeedsTheListInTableOrder) {
    const auto list = factoryList();
    ASSERT_EQ(list.size(), 143u);
    std::map<std::string, int> perContext;
    for (const auto& binding : list)
        if (binding.source == BindingSource::keyboard) ++perContext[binding.context];
    // Comparing the whole map also catches a context that is misspelt or new, since it would add a
    // key.
    EXPECT_EQ(perContext,
              (std::map<std::string, int>{{"global", 16}, {"main", 54}, {"kerfin", 64}}));
    EXPECT_EQ(std::ranges::count(list, BindingSource::joystick, &InputBinding::source), 9);

    struct Row {
        size_t index;
        std::string actionId;
        Chord chord;
        std::string context;
    };
    // The samples sit near the borders between contexts: 16 global and 54 main rows put the last
    // main row at 69 and the first kerfin row at 70.
    const std::vector<Row> rows = {
        {0, "play_stop", {"space"}, "global"},
        {14, "app_cycle_window", {"cmd", "`"}, "global"},
        {59, "slip_cell_ref_left", {"cmd", "shift", "left"}, "main"},
        {69, "punch_record", {"tab"}, "main"},
        {70, "kerfin_trigger_1", {"1"}, "kerfin"},
        {78, "kerfin_trigger_9", {"a"}, "kerfin"},
        {85, "kerfin_trigger_16", {"v"}, "kerfin"},
        {86, "kerfin_stop_all", {"esc"}, "kerfin"},
        {88, "kerfin_record_arm", {"`"}, "kerfin"},
        {133, "kerfin_pitch_10cent_up", {"ctrl", "shift", "up"}, "kerfin"},
    };
    for (const auto& row : rows) {
        const auto& binding = list[row.index];
        EXPECT_EQ(binding.actionId, row.actionId) << row.index;
        EXPECT_EQ(binding.chord, row.chord) << row.index;
        EXPECT_EQ(binding.context, row.context) << row.index;
    }
    // Pads start at index 134, so pad4 is at 137 and pad9 at 142.
    EXPECT_EQ(list[137].pad, "pad4");
    EXPECT_EQ(list[137].actionId, "fx_in1_effect_cycle");
    EXPECT_EQ(list[142].pad, "pad9");
    EXPECT_EQ(list[142].actionId, "speed_half");
}

TEST(FactoryBindings, EachRecordSetsOnlyItsSourceFieldsWithAFreshId) {
    std::set<std::string> ids;
    for (const auto& binding : factoryList()) {
        ids.insert(binding.id.uppercaseText());
        const bool isPad = binding.source == BindingSource::joystick;
        // Together with the next check this demands exactly one of chord and pad on each record,
        // matching its source.
        EXPECT_EQ(binding.chord.has_value(), !isPad) << binding.actionId;
        EXPECT_EQ(binding.pad.has_value(), isPad) << binding.actionId;
        if (isPad) {
            EXPECT_EQ(binding.context, "global");
        }
        // These are tests for presence, not for value, so a MIDI number or channel of 0 would fail
        // here too.
        EXPECT_FALSE(binding.midiKind || binding.midiNumber || binding.midiChannel ||
                     binding.oscPath)
            << binding.actionId;
    }
    // Builds the list a second time into the same set. An id shared within a call or between the
    // two would leave fewer than 286 entries.
    for (const auto& binding : factoryList())
        ids.insert(binding.id.uppercaseText());
    EXPECT_EQ(ids.size(), 2 * 143u) << "every call and every record gets its own id";
}

// A chord stored out of order, or twice in one context, would never fire.
TEST(FactoryBindings, ChordsAreNormalisedAndUniqueInTheirContext) {
    std::set<std::pair<std::string, Chord>> seen;
    for (const auto& binding : defaultKeyboardBindings()) {
        // Key matching compares against chords in normal order, with modifiers first, so a table
        // row has to be written that way already.
        EXPECT_EQ(*binding.chord, InputChordMap::normalize(*binding.chord)) << binding.actionId;
        // The pair is the key, so the same chord may appear in two contexts but not twice in one;
        // emplace reports false for a pair it already holds.
        EXPECT_TRUE(seen.emplace(binding.context, *binding.chord).second)
            << binding.actionId << " repeats a chord in " << binding.context;
    }
}

} // namespace
} // namespace kr
