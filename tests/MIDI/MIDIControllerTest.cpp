/*
 * Runs the controller's connection, learn and settings code against the simulated MIDI system of
 * the shared rig. Sources and destinations are added and removed by hand, and the controller
 * reacts to such a change when the queue is run, so the tests call runDue before they look.
 * Results are read from the printed lines, the lists in the shared state and the transport, which
 * shows whether a note was really heard. Settings that decide which endpoints are taken are stored
 * before start or before the queue runs.
 */
#include "MidiRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using test::printedBy;
using testing::ElementsAre;

class MIDIControllerTest : public testing::Test, protected test::MidiRig {};

TEST_F(MIDIControllerTest, ASourceAddedLaterConnectsAndEachNoteArrivesOnce) {
    EXPECT_EQ(start(), "MIDI: started (13 mappings, output: none)\n");
    EXPECT_NE(controller->inputPort(), 0u);
    EXPECT_NE(controller->outputPort(), 0u);

    const MidiObjectRef pads = midi.addSource("Pads");
    // The new source is connected here and not by addSource, as the controller learns of it
    // through the queue.
    EXPECT_EQ(printedBy([&] { queue.runDue(); }), "MIDI in: Pads\n");
    EXPECT_THAT(state.midiSources.get(), ElementsAre("Pads"));
    EXPECT_THAT(controller->connectedSources(), ElementsAre("Pads"));
    EXPECT_EQ(controller->lastSourceName(), "Pads");

    // Every change connects the taken sources again; the port hears each once.
    const MidiObjectRef keys = midi.addDestination("Surface");
    midi.remove(keys);
    // Added and removed before the queue runs, so no trace of it may remain in the connected list.
    midi.remove(midi.addSource(std::nullopt));
    printedBy([&] { queue.runDue(); });
    EXPECT_THAT(controller->connectedSources(), ElementsAre("Pads"));

    play(pads, {{0x99, 36, 100}}); // note 36 on channel 10: play/stop
    // Play/stop is a toggle: a note heard twice would start the transport and stop it again.
    EXPECT_TRUE(looper.transport.isPlaying) << "once, not twice";
}

TEST_F(MIDIControllerTest, ANamedInputTakesOnlyThatSourceAndAllSourcesTakesEveryOne) {
    configure([](KorvalinConfig& c) { c.mcuInputName = "Pads"; });
    midi.addSource("Keys");
    const MidiObjectRef pads = midi.addSource("Pads");
    const MidiObjectRef unnamed = midi.addSource(std::nullopt);
    EXPECT_EQ(start(), "MIDI in: Pads\nMIDI: started (13 mappings, output: none)\n");
    EXPECT_THAT(controller->connectedSources(), ElementsAre("Pads"));
    EXPECT_EQ(controller->lastSourceName(), "Pads");
    // The published list holds each named source present, whatever the chosen input is; just the
    // connection is limited to Pads.
    EXPECT_THAT(state.midiSources.get(), ElementsAre("Keys", "Pads")) << "unnamed left out";

    configure([](KorvalinConfig& c) { c.mcuInputName = std::nullopt; });
    // Changing the setting alone does not reconnect. The old connections are dropped first, then
    // connectSources reads the new setting and takes the sources in the order they were added, the
    // unnamed one shown as a question mark.
    controller->disconnectAllSources();
    EXPECT_EQ(printedBy([&] { controller->connectSources(); }),
              "MIDI in: Keys\nMIDI in: Pads\nMIDI in: ?\n");
    EXPECT_THAT(controller->connectedSources(), ElementsAre("Keys", "Pads", "?"));
    EXPECT_EQ(controller->lastSourceName(), "Pads") << "the last one had no name";

    play(unnamed, {{0x99, 36, 100}}); // heard: play/stop
    EXPECT_TRUE(looper.transport.isPlaying);
    midi.remove(pads);
    queue.runDue();
    EXPECT_THAT(controller->connectedSources(), ElementsAre("Keys", "?"));
}

TEST_F(MIDIControllerTest, TheSurfaceIsTheFirstDestinationOfItsName) {
    configure([](KorvalinConfig& c) { c.mcuOutputName = "MCU"; });
    midi.addDestination("Other");
    const MidiObjectRef first = midi.addDestination("MCU");
    // Two destinations share the name, so the order of adding decides: the first is taken, and the
    // second is the fallback once the first is removed.
    midi.addDestination("MCU");
    EXPECT_EQ(start(), "MIDI out: MCU\nMIDI: started (13 mappings, output: connected)\n");
    EXPECT_EQ(controller->destination(), first);
    EXPECT_THAT(state.midiDestinations.get(), ElementsAre("Other", "MCU", "MCU"));
    EXPECT_FALSE(midi.received(first).empty()) << "the full refresh";

    midi.remove(first);
    EXPECT_EQ(printedBy([&] { queue.runDue(); }), "MIDI out: MCU\n") << "the second one now";
    EXPECT_NE(controller->destination(), first);
}

TEST_F(MIDIControllerTest, ASurfaceAddedAfterStartIsFoundAndAMissingOneIsSaid) {
    configure([](KorvalinConfig& c) { c.mcuOutputName = "MCU"; });
    // A named surface that is not there is reported, but start still completes and the mappings
    // are loaded.
    EXPECT_EQ(start(), "MIDI: output 'MCU' not found\nMIDI: started (13 mappings, output: none)\n");
    const MidiObjectRef surface = midi.addDestination("MCU");
    EXPECT_EQ(printedBy([&] { queue.runDue(); }), "MIDI out: MCU\n");
    EXPECT_EQ(controller->destination(), surface);
    // The surface gets its refresh on being found, just as it would at start.
    EXPECT_FALSE(midi.received(surface).empty());
}

TEST_F(MIDIControllerTest, ARefusedClientLeavesTheControllerInert) {
    midi.refuseClients(kMidiServerUnavailable);
    const MidiObjectRef pads = midi.addSource("Pads");
    EXPECT_EQ(start(), "MIDI: client failed (-10839)\n");
    EXPECT_EQ(controller->inputPort(), 0u);
    EXPECT_TRUE(controller->mappings().empty()) << "nothing loaded";
    EXPECT_TRUE(state.midiSources.get().empty()) << "no lists";
    queue.advance(std::chrono::seconds(1));
    EXPECT_EQ(queue.pending(), 0u) << "no feedback timer";
    // The simulated system accepts the message either way, so this result alone proves little; the
    // transport standing still below shows that nobody heard it.
    EXPECT_TRUE(midi.play(pads, std::vector<uint8_t>{0x99, 36, 100})) << "no port hears it";
    queue.runDue();
    EXPECT_FALSE(looper.transport.isPlaying);
}

TEST_F(MIDIControllerTest, LearnModeFlipsAndForgetsItsTarget) {
    // Set while learning is off. A toggle in either direction clears the target, in the controller
    // and in the published state alike, so a target must be chosen after learning is switched on.
    controller->setLearnTarget("playStop");
    EXPECT_EQ(printedBy([&] { controller->toggleLearnMode(); }), "MIDI: learn ON\n");
    EXPECT_TRUE(controller->isLearning());
    EXPECT_TRUE(state.midiLearnActive.get());
    EXPECT_FALSE(controller->learnTarget());
    EXPECT_FALSE(state.midiLearnTarget.get());

    controller->setLearnTarget("rewind");
    EXPECT_EQ(printedBy([&] { controller->toggleLearnMode(); }), "MIDI: learn OFF\n");
    EXPECT_FALSE(controller->isLearning());
    EXPECT_FALSE(state.midiLearnActive.get());
    EXPECT_FALSE(controller->learnTarget());
}

TEST_F(MIDIControllerTest, SurfaceOutputIsStoredBesideTheOtherSettings) {
    configure([](KorvalinConfig& c) {
        c.mcuInputName = "Surface In";
        c.bufferSize = 512;
    });
    // The name is stored even though no such destination exists at the moment, and the fields set
    // above must survive the write. Clearing the name prints nothing.
    EXPECT_EQ(printedBy([&] { controller->setMCUOutput("Surface Out"); }),
              "MIDI: output 'Surface Out' not found\n");
    EXPECT_EQ(config().mcuOutputName, "Surface Out");
    EXPECT_EQ(config().mcuInputName, "Surface In");
    EXPECT_EQ(config().bufferSize, 512u);
    EXPECT_EQ(state.mcuOutputName.get(), "Surface Out");

    EXPECT_EQ(printedBy([&] { controller->setMCUOutput(std::nullopt); }), "");
    EXPECT_EQ(config().mcuOutputName, std::nullopt);
    EXPECT_EQ(state.mcuOutputName.get(), std::nullopt);
}

TEST(MIDIControllerTargets, LooperAndSamplerTargetsHaveTheirNames) {
    EXPECT_EQ(MIDIController::targetNames().front().id, "playStop");
    EXPECT_EQ(MIDIController::targetName("divMultiply"), "Div x2");
    EXPECT_EQ(MIDIController::targetName("playVol"), "Play Volume");
    // Looper and sampler targets live in separate tables, so a sampler id is unknown to the
    // looper's lookup.
    EXPECT_EQ(MIDIController::targetName("chPitch"), std::nullopt);
    EXPECT_EQ(MIDIController::kerfinTargetName("chPitch"), "Region Pitch");
    EXPECT_EQ(MIDIController::kerfinTargetName("cursor"), std::nullopt);
}

} // namespace
} // namespace kr
