#include "MIDI/MIDIController.h"

#include "State/LooperState.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using test::printedBy;

class MIDIControllerTest : public testing::Test {
protected:
    test::LooperRig rig;
    LooperState state;
    MIDIController midi{rig.actions, state};
};

TEST_F(MIDIControllerTest, LearnModeFlipsAndForgetsItsTarget) {
    midi.learnTarget = "playStop";
    state.midiLearnTarget = std::string("playStop");
    EXPECT_EQ(printedBy([&] { midi.toggleLearnMode(); }), "MIDI: learn ON\n");
    EXPECT_TRUE(midi.isLearning);
    EXPECT_TRUE(state.midiLearnActive.get());
    EXPECT_FALSE(midi.learnTarget);
    EXPECT_FALSE(state.midiLearnTarget.get());

    midi.learnTarget = "rewind";
    EXPECT_EQ(printedBy([&] { midi.toggleLearnMode(); }), "MIDI: learn OFF\n");
    EXPECT_FALSE(midi.isLearning);
    EXPECT_FALSE(state.midiLearnActive.get());
    EXPECT_FALSE(midi.learnTarget);
}

TEST_F(MIDIControllerTest, SurfaceOutputIsStoredBesideTheOtherSettings) {
    auto config = KorvalinConfig::load(rig.actions.configFolder());
    config.mcuInputName = "Surface In";
    config.bufferSize = 512;
    config.save(rig.actions.configFolder());

    midi.setMCUOutput("Surface Out");
    auto stored = KorvalinConfig::load(rig.actions.configFolder());
    EXPECT_EQ(stored.mcuOutputName, "Surface Out");
    EXPECT_EQ(stored.mcuInputName, "Surface In");
    EXPECT_EQ(stored.bufferSize, 512u);
    EXPECT_EQ(state.mcuOutputName.get(), "Surface Out");

    midi.setMCUOutput(std::nullopt);
    EXPECT_EQ(KorvalinConfig::load(rig.actions.configFolder()).mcuOutputName, std::nullopt);
    EXPECT_EQ(state.mcuOutputName.get(), std::nullopt);
}

TEST(MIDIControllerTargets, TwentyThreeLooperTargets) {
    const auto& names = MIDIController::targetNames();
    EXPECT_EQ(names.size(), 23u);
    EXPECT_EQ(names.front().id, "playStop");
    EXPECT_EQ(MIDIController::targetName("divMultiply"), "Div x2");
    EXPECT_EQ(MIDIController::targetName("playVol"), "Play Volume");
    EXPECT_EQ(MIDIController::targetName("chPitch"), std::nullopt); // a sampler target
}

} // namespace
} // namespace kr
