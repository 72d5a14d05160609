/*
 * Checks how the controller completes, learns and stores its MIDI mappings, with the looper's and
 * the sampler's kept in separate lists. Tests prepare the configuration before start(), then hand
 * messages straight to handleMessage() after switching learn mode on and choosing a target.
 * Results are compared in three places: the printed lines, the controller's own lists, and the
 * configuration, which config() loads afresh on each call.
 */
#include "Kerfin/KerfinState.h"
#include "MidiRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::printedBy;

class MIDIMappingsTest : public testing::Test, protected test::MidiRig {};

TEST_F(MIDIMappingsTest, AFreshConfigurationGetsTheDefaultsSilently) {
    EXPECT_EQ(start(), "MIDI: started (13 mappings, output: none)\n");
    EXPECT_EQ(config().midiMappings, MIDIController::defaultMappings());
    EXPECT_EQ(controller->mappings(), MIDIController::defaultMappings());
}

// The one mapping given covers playVol, so the other 12 defaults are added behind it, making 13.
// playStop is named twice because two default messages lead to it.
TEST_F(MIDIMappingsTest, MissingTargetsAreCompletedAndSaid) {
    const MIDIMapping own{"cc", 7, 0, "playVol"};
    const MIDIMapping sampler{"cc", 21, 0, "chPitch"};
    configure([&](KorvalinConfig& c) {
        c.midiMappings = {own};
        c.kerfinMidiMappings = {sampler};
    });
    std::string expected;
    for (const char* target :
         {"playStop", "playStop", "recToggle", "rewind", "revToggle", "clear", "loopSetIn",
          "loopSetOut", "loopToggle", "inputVol", "inputPan", "cursor"})
        expected += std::string("MIDI: auto-added default mapping for ") + target + "\n";
    EXPECT_EQ(start(), expected + "MIDI: started (13 mappings, output: none)\n");
    ASSERT_EQ(config().midiMappings.size(), 13u);
    EXPECT_EQ(config().midiMappings.front(), own);
    EXPECT_EQ(controller->kerfinMappings(), std::vector<MIDIMapping>{sampler}) << "never completed";
}

// Starts from 14 mappings, the 13 defaults and one for eat. Learning note 36 on channel 9 drops
// both the old eat mapping and the playStop mapping that used this note, then appends the new one:
// 14 - 2 + 1 = 13. Channels are stored from 0 but printed from 1, hence ch10.
TEST_F(MIDIMappingsTest, LearningReplacesTheMessageAndTheTargetAndIsKept) {
    configure([](KorvalinConfig& c) {
        c.midiMappings = MIDIController::defaultMappings();
        c.midiMappings.push_back({"cc", 5, 2, "eat"});
    });
    start();
    controller->toggleLearnMode();
    controller->setLearnTarget("eat");
    EXPECT_EQ(printedBy([&] { controller->handleMessage("note", 36, 9, 100, std::nullopt); }),
              "MIDI: Note 36 ch10 → Eat\n");
    EXPECT_FALSE(looper.transport.isPlaying) << "the learned message fires nothing";
    // Learning uses up the target, while learn mode itself stays on for the next one.
    EXPECT_FALSE(controller->learnTarget());
    EXPECT_FALSE(state.midiLearnTarget.get());
    EXPECT_TRUE(controller->isLearning());
    const auto stored = config().midiMappings;
    EXPECT_EQ(stored.back(), (MIDIMapping{"note", 36, 9, "eat"}));
    EXPECT_EQ(std::ranges::count(stored, std::string("eat"), &MIDIMapping::target), 1);
    EXPECT_EQ(std::ranges::count(stored, MIDIMapping{"note", 36, 9, "playStop"}), 0);
    EXPECT_EQ(controller->mappings(), stored);

    // playStop keeps note 0: the next start adds nothing.
    auto next = std::make_shared<MIDIController>(looper.actions, state);
    // A second controller on the same folder shows that the learned list was saved and needs no
    // completing.
    EXPECT_EQ(printedBy([&] { next->start(); }), "MIDI: started (13 mappings, output: none)\n");
}

TEST_F(MIDIMappingsTest, SamplerTargetsAreLearnedIntoTheirOwnList) {
    start();
    controller->toggleLearnMode();
    const struct {
        const char* type;
        uint8_t id, channel;
        const char* line;
    } cases[] = {
        {"cc", 21, 0, "MIDI: CC21 ch1 → Region Pitch\n"},
        {"pitchBend", 0, 3, "MIDI: PB ch4 → Region Pitch\n"},
    };
    // Both rounds learn the same target, so the second mapping must replace the first and the list
    // keeps a single entry.
    for (const auto& c : cases) {
        controller->setLearnTarget("chPitch");
        EXPECT_EQ(printedBy([&] {
                      controller->handleMessage(c.type, c.id, c.channel, std::nullopt, 8192);
                  }),
                  c.line);
        EXPECT_EQ(config().kerfinMidiMappings,
                  (std::vector<MIDIMapping>{{c.type, c.id, c.channel, "chPitch"}}));
    }
    EXPECT_EQ(config().midiMappings.size(), 13u) << "the looper's list untouched";

    // A target without a display label is printed under its raw name.
    controller->setLearnTarget("someView");
    EXPECT_EQ(printedBy([&] { controller->handleMessage("cc", 9, 0, 64, std::nullopt); }),
              "MIDI: CC9 ch1 → someView\n");
}

TEST_F(MIDIMappingsTest, AnUnwritableConfigurationKeepsTheLearnedMappingInMemory) {
    start();
    controller->toggleLearnMode();
    controller->setLearnTarget("rewind");
    // A folder where the file should be: neither read nor written.
    const auto file = looper.actions.configFolder() / "config.json";
    // Done after start(), which still needs a usable configuration. The file has to go first,
    // since a folder cannot be created where a file stands; remove() accepts that there may be
    // none.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    const std::string printed =
        printedBy([&] { controller->handleMessage("cc", 30, 0, 127, std::nullopt); });
    // Looks for the line within the output, as other lines may be printed around it when the
    // configuration cannot be stored.
    EXPECT_THAT(printed, testing::HasSubstr("MIDI: CC30 ch1 → Rewind\n"));
    EXPECT_EQ(controller->mappings().back(), (MIDIMapping{"cc", 30, 0, "rewind"}));
}

} // namespace
} // namespace kr
