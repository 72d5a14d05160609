/*
 * Checks that commands of Actions do nothing while a session operation holds the transport.
 * guardedObservable takes a comparable snapshot of a looper, busyLooper brings a looper into a
 * state where each listed command has something to change, and kCommands lists the commands with
 * arguments chosen to differ from that state. The test runs each command on two equally prepared
 * loopers, one free and one held, and compares snapshots from before and after. A new command
 * belongs in the table, and if its effect does not show there, the setup or the snapshot has to be
 * widened.
 */
#include "State/Actions.h"
#include "support/AudioFileFixtures.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <tuple>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::LooperRig;
using test::slot;

// One more than the three tracks busyLooper records, so the snapshot also covers the next index,
// where a track can appear.
constexpr int64_t kTracks = 4;
constexpr int64_t kCells = 8;
constexpr auto kGuardIn = RuntimeFXPlacement::inputRouting;

// Everything a command can change: the transport record and flags, every
// per-track value, cell and window of the first tracks, their tapes (which
// tape, and what it holds), the controller's setting and the stored
// configuration.
auto guardedObservable(LooperRig& l) {
    // The result is built from copies, so a snapshot taken before a command does not change with
    // the looper. Two snapshots are compared member by member through the tuple's own operators.
    const TransportState& t = l.transport;
    std::vector<float> levels;
    std::vector<int64_t> places;
    // Addresses show that a tape was replaced, while the contents show that one was written in
    // place; neither would reveal both. The pointers are only compared, never followed, and own
    // nothing.
    std::vector<const TapeBuffer*> tapes;
    std::vector<std::vector<float>> contents;
    for (int64_t track = 0; track < kTracks; ++track) {
        levels.insert(levels.end(), {t.trackVols.load(track), t.trackPans.load(track)});
        // Flags are widened to int64_t so that they fit in one list with sides, offsets and
        // lengths. Only the order of the entries matters, and it is the same in every snapshot.
        places.insert(places.end(), {t.trackSide.load(track), int64_t{t.trackMuted.load(track)}});
        for (int64_t cell = 0; cell < kCells; ++cell) {
            places.insert(places.end(),
                          {t.cellRefSource.load(track, cell), t.cellRefOffset.load(track, cell)});
        }
        // Both sides are read whichever one is selected, so a change on the side not in use is
        // noticed too.
        for (int64_t side = 0; side < 2; ++side) {
            const int64_t s = slot(side, track);
            places.insert(places.end(), {int64_t{t.trackRefOn.load(s)}, t.trackRefStart.load(s),
                                         t.trackRefLen.load(s)});
            const auto tape = l.slots.tape(s);
            // A missing tape is recorded as null before the loop moves on, so a tape that appears
            // or vanishes changes the snapshot even though it adds no contents.
            tapes.push_back(tape.get());
            if (!tape) continue;
            places.push_back(tape->writeEnd());
            // Sized by the tape's whole count and not by its write end, so a change behind the
            // recorded part shows as well.
            std::vector<float> samples(static_cast<size_t>(tape->count()));
            tape->readSamples(0, samples);
            contents.push_back(std::move(samples));
        }
    }
    // The cast picks the TransportValues part of the transport, which the tuple copies and
    // compares as one value. Stored configuration counts only by whether config.json exists; its
    // text is not read.
    return std::tuple(static_cast<const TransportValues&>(t), t.autoLoopArmed,
                      l.actions.autoLoopOnFirstRecord, levels, places, tapes, contents,
                      fs::exists(l.configFolder / "config.json"));
}

// A looper on which every command below shows: three recorded tracks, the
// middle one active with a reference window, a loop playing and recording
// with its first take armed, section triggers held, effects in every slot.
void busyLooper(LooperRig& l) {
    TransportState& t = l.transport;
    l.tracks(3);
    // The middle of three tracks has a neighbour on each side, so selecting or copying up and down
    // both have somewhere to go.
    t.activeTrack = 1;
    // The window is switched on for side 0 of the active track, giving the commands that slip,
    // extend or pop a reference something to work on.
    t.trackRefOn.store(slot(0, 1), true);
    t.trackRefStart.store(slot(0, 1), 1000);
    t.trackRefLen.store(slot(0, 1), 2000);
    t.loopIn = 1000;
    // Differs from the 4000 that the loopSetOut entry passes; with equal values that command would
    // leave no trace.
    t.loopOut = 5000;
    // One chained assignment sets all four flags, so the toggles among the commands start from
    // true.
    t.loopActive = t.isPlaying = t.isRecording = t.autoLoopArmed = true;
    // Inside the loop from 1000 to 5000 but on neither edge, so commands that move the head or set
    // an edge from it have a distance to show.
    t.headPos = 3000;
    t.midiTriggerMode = MIDITriggerMode::hold;
    // Starts true because the matching command passes false. The output gain and slot values below
    // likewise avoid a state that a command would merely repeat.
    t.fx.writeFX.autoAttenuate = true;
    t.fx.outputGain = 0.6f;
    // The three parameters 0.2, 0.3 and 0.4 all differ from the 0.9 the commands write, and the
    // effect differs from the hall they select.
    const FXSlot delay{FXSlotEffect::delay, 1, {}, FXSlotParams{0.2f, 0.3f, 0.4f}};
    // Every input slot is filled, so slot 1, which the commands address, can be cleared, cycled or
    // changed.
    t.fx.inputFX = {delay, delay, delay};
}

using Command = std::function<void(Actions&, const fs::path& audioFile)>;

// clang-format off
const std::pair<const char*, Command> kCommands[] = {
    {"playStop", [](Actions& a, auto&) { a.playStop(); }},
    {"recToggle", [](Actions& a, auto&) { a.recToggle(); }},
    {"rewind", [](Actions& a, auto&) { a.rewind(); }},
    {"revToggle", [](Actions& a, auto&) { a.revToggle(); }},
    {"speedHalf", [](Actions& a, auto&) { a.speedHalf(); }},
    {"speedDouble", [](Actions& a, auto&) { a.speedDouble(); }},
    {"speedCycle", [](Actions& a, auto&) { a.speedCycle(); }},
    {"toggleOverwrite", [](Actions& a, auto&) { a.toggleOverwrite(); }},
    {"toggleInputMute", [](Actions& a, auto&) { a.toggleInputMute(); }},
    {"clear", [](Actions& a, auto&) { a.clear(); }},
    {"clearAll", [](Actions& a, auto&) { a.clearAll(); }},
    {"loopToggle", [](Actions& a, auto&) { a.loopToggle(); }},
    {"multiplyDivisions", [](Actions& a, auto&) { a.multiplyDivisions(); }},
    {"divideDivisions", [](Actions& a, auto&) { a.divideDivisions(); }},
    {"loopSetIn", [](Actions& a, auto&) { a.loopSetIn(); }},
    {"loopSetOut", [](Actions& a, auto&) { a.loopSetOut(4000); }},
    {"seek", [](Actions& a, auto&) { a.seek(10); }},
    {"scrubCursor", [](Actions& a, auto&) { a.scrubCursor(5); }},
    {"setPlayVol", [](Actions& a, auto&) { a.setPlayVol(0.5f); }},
    {"setInputVol", [](Actions& a, auto&) { a.setInputVol(0.5f); }},
    {"setInputPan", [](Actions& a, auto&) { a.setInputPan(0.5f); }},
    {"triggerSection", [](Actions& a, auto&) { a.triggerSection(0); }},
    {"releaseSection", [](Actions& a, auto&) { a.releaseSection(); }},
    {"setMidiTriggerMode", [](Actions& a, auto&) { a.setMidiTriggerMode(2); }},
    {"setAutoLoopOnFirstRecord", [](Actions& a, auto&) { a.setAutoLoopOnFirstRecord(false); }},
    {"toggleLinearInterp", [](Actions& a, auto&) { a.toggleLinearInterp(); }},
    {"toggleCleanStack", [](Actions& a, auto&) { a.toggleCleanStack(); }},
    {"toggleBusInput", [](Actions& a, auto&) { a.toggleBusInput(); }},

    {"setWriteFXEnabled", [](Actions& a, auto&) { a.setWriteFXEnabled(WriteFXKind::hiss, true); }},
    {"setWriteFXSane", [](Actions& a, auto&) { a.setWriteFXSane(WriteFXKind::hiss, 0.9f); }},
    {"setWriteFXMess", [](Actions& a, auto&) { a.setWriteFXMess(WriteFXKind::hiss, 0.9f); }},
    {"setWriteFXAutoAttenuate", [](Actions& a, auto&) { a.setWriteFXAutoAttenuate(false); }},
    {"setFXSlotEffect", [](Actions& a, auto&) { a.setFXSlotEffect(kGuardIn, 1, FXSlotEffect::hall); }},
    {"cycleFXSlotEffect", [](Actions& a, auto&) { a.cycleFXSlotEffect(kGuardIn, 1); }},
    {"cycleFXSlotStage", [](Actions& a, auto&) { a.cycleFXSlotStage(kGuardIn, 1); }},
    {"cycleFXSlotMix", [](Actions& a, auto&) { a.cycleFXSlotMix(kGuardIn, 1); }},
    {"clearFXSlot", [](Actions& a, auto&) { a.clearFXSlot(kGuardIn, 1); }},
    {"setFXSlotParam1", [](Actions& a, auto&) { a.setFXSlotParam1(kGuardIn, 1, 0.9f); }},
    {"setFXSlotParam2", [](Actions& a, auto&) { a.setFXSlotParam2(kGuardIn, 1, 0.9f); }},
    {"setFXSlotMix", [](Actions& a, auto&) { a.setFXSlotMix(kGuardIn, 1, 0.9f); }},

    {"addTrack", [](Actions& a, auto&) { a.addTrack(); }},
    {"insertTrackAbove", [](Actions& a, auto&) { a.insertTrackAbove(); }},
    {"copyTrackDown", [](Actions& a, auto&) { a.copyTrackDown(); }},
    {"copyTrackUp", [](Actions& a, auto&) { a.copyTrackUp(); }},
    {"selectTrack", [](Actions& a, auto&) { a.selectTrack(0); }},
    {"selectTrackUp", [](Actions& a, auto&) { a.selectTrackUp(); }},
    {"selectTrackDown", [](Actions& a, auto&) { a.selectTrackDown(); }},
    {"setTrackVol", [](Actions& a, auto&) { a.setTrackVol(0, 0.5f); }},
    {"setTrackPan", [](Actions& a, auto&) { a.setTrackPan(0, 0.5f); }},
    {"setTrackMute", [](Actions& a, auto&) { a.setTrackMute(0, true); }},
    {"toggleMute", [](Actions& a, auto&) { a.toggleMute(); }},
    {"panStepLeft", [](Actions& a, auto&) { a.panStepLeft(); }},
    {"panStepRight", [](Actions& a, auto&) { a.panStepRight(); }},
    {"normalizeTrack", [](Actions& a, auto&) { a.normalizeTrack(); }},
    {"setSide", [](Actions& a, auto&) { a.setSide(1); }},
    {"setRefSourceSide", [](Actions& a, auto&) { a.setRefSourceSide(1); }},
    {"cycleRefSourceSide", [](Actions& a, auto&) { a.cycleRefSourceSide(); }},
    {"popReference", [](Actions& a, auto&) { a.popReference(); }},
    {"chew", [](Actions& a, auto&) { a.chew(); }},
    {"eat", [](Actions& a, auto&) { a.eat(); }},
    {"flatten", [](Actions& a, auto&) { a.flatten(); }},
    {"refExtend", [](Actions& a, auto&) { a.refExtend(); }},
    {"slipRef", [](Actions& a, auto&) { a.slipRef(1); }},
    {"slipCellRef", [](Actions& a, auto&) { a.slipCellRef(1); }},

    {"importFile", [](Actions& a, auto& file) { a.importFile(file); }},
    {"importFileLayered", [](Actions& a, auto& file) { a.importFileLayered(file); }},
    {"importFiles", [](Actions& a, auto& file) { a.importFiles({file, file}); }},
    {"importFilesLayered", [](Actions& a, auto& file) { a.importFilesLayered({file}); }},
};
// clang-format on

// A track merge, a snapshot operation or a device switch holds the transport:
// every command then returns without any effect, stores no setting and
// leaves the flag to its holder. Each shows an effect without the flag, so
// the check cannot pass by a command doing nothing anyway.
TEST(ActionsSessionGuard, NoCommandHasAnyEffectDuringASessionOperation) {
    // Declared outside the loop, so the directory and the one audio file in it last for all
    // commands.
    test::TempDir files;
    const fs::path audioFile = files / "take.wav";
    // The import commands need a readable file to show an effect on the free looper. If it cannot
    // be written, the test stops here instead of blaming those commands later.
    ASSERT_TRUE(
        test::writeAudioFile(audioFile, test::kFloatWAV, int(test::kRigRate), 2, test::ramp(1000)));
    for (const auto& [name, command] : kCommands) {
        SCOPED_TRACE(name);
        // Each command gets new loopers, so the effect of one cannot hide or imitate that of the
        // next.
        LooperRig unheld;
        busyLooper(unheld);
        const auto before = guardedObservable(unheld);
        (void)test::printedBy([&] { command(unheld.actions, audioFile); });
        // Guards the test itself: a command that changes nothing in this setup would pass the held
        // half without proving anything.
        EXPECT_NE(guardedObservable(unheld), before) << "the command must show without the flag";

        LooperRig held;
        busyLooper(held);
        // Set after the setup and before the snapshot, so raising the flag cannot itself count as
        // a change.
        held.transport.sessionOperation = true;
        const auto heldBefore = guardedObservable(held);
        // A refused command has to be silent as well, so a message printed on the way out fails
        // the test even if no value changed.
        EXPECT_EQ(test::printedBy([&] { command(held.actions, audioFile); }), "");
        EXPECT_EQ(guardedObservable(held), heldBefore);
        // Read directly from the transport, so the check does not depend on whether the snapshot
        // includes the flag.
        EXPECT_TRUE(held.transport.sessionOperation);
    }
}

} // namespace
} // namespace kr
