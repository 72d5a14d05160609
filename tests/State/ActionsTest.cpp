/*
 * Runs the commands of Actions against a looper rig and checks what they do to the transport, the
 * tapes and the stored configuration. Single commands are rows of tables: one table states the
 * expected transport after the command, the other compares a snapshot taken before and after to
 * prove that nothing changed. Behaviour that needs several steps has tests of its own, such as the
 * automatic loop around a first take, persistent triggers, clearing, and stored settings. The last
 * tests cover tape holds, which refuse the commands that write tapes until the last hold is gone,
 * yet let a running recording stop.
 */
#include "State/Actions.h"

#include "State/KorvalinConfig.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>

namespace kr {
namespace {

namespace fs = std::filesystem;

constexpr double kActionsRate = 48000;
// Two seconds at the rate above.
constexpr int64_t kTapeLength = 96000;
// Added to a track index, it gives the slot of that track's side B; the bare index is side A.
constexpr int64_t kActionsSideB = TapeSlots::kSlotCapacity;

// A cleared tape must have both zero samples and a write end of 0; either one alone does not
// count.
bool silent(const TapeBuffer& tape) {
    for (int64_t i = 0; i < tape.count(); ++i)
        if (tape.sample(i) != 0.0f) return false;
    return tape.writeEnd() == 0;
}

using test::LooperRig;

// Everything the transport commands can change, for "changed nothing" checks.
auto observable(LooperRig& l) {
    const TransportState& t = l.transport;
    auto writeEnd = [&](int64_t slot) {
        auto tape = l.slots.tape(slot);
        // −1 tells a slot without a tape from one with an empty tape, whose write end is 0.
        return tape ? tape->writeEnd() : -1;
    };
    return std::tuple(static_cast<const TransportValues&>(t), t.autoLoopArmed, t.trackRefOn.load(1),
                      t.trackRefLen.load(1), writeEnd(0), writeEnd(1),
                      l.actions.autoLoopOnFirstRecord);
}

// Commands that store a setting write "config.json" into the looper's own
// configuration folder.
fs::path configFile(const LooperRig& l) {
    return l.configFolder / "config.json";
}

TEST(ActionsTest, StartsWithTheMergeQueueAutoLoopOnAndNoEngine) {
    LooperRig l(kTapeLength, kActionsRate);
    EXPECT_EQ(l.actions.mergeQueue().name(), "app.korvalin.track-merge");
    EXPECT_TRUE(l.actions.autoLoopOnFirstRecord);
    EXPECT_EQ(l.actions.links().audioEngine, nullptr);
}

// One row: `given` prepares the rig, `when` issues the commands, `then` checks the transport that
// results.
struct CommandCase {
    const char* name;
    std::function<void(LooperRig&)> given;
    std::function<void(Actions&)> when;
    std::function<void(const TransportState&)> then;
    // The wrapping cases set 100 here, so that the expected positions can be worked out by hand.
    int64_t tapeLength = kTapeLength;
};

void run(const CommandCase& c) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh rig, so no setting or position leaks into the next one.
    LooperRig l(c.tapeLength, kActionsRate);
    c.given(l);
    c.when(l.actions);
    c.then(l.transport);
}

auto stoppedLoop(int64_t in, int64_t out, int64_t divisions) {
    // Captures by value because the returned function runs long after the arguments of this call
    // are gone.
    return [=](LooperRig& l) {
        l.transport.loopIn = in;
        l.transport.loopOut = out;
        l.transport.loopActive = true;
        l.transport.loopDivisions = divisions;
        // Reverse on purpose: a trigger that has to play forward must change it, and one that
        // keeps the direction must leave it.
        l.transport.tapeDir = TapeDirection::reverse;
    };
}

// Modes are 0 for normal, 1 for hold and 2 for persistent. The head, the one-shot end and the
// phantom flag get leftover values that a trigger or release has to replace or clear.
auto playingLoop(int64_t in, int64_t out, int64_t divisions, int64_t mode) {
    return [=](LooperRig& l) {
        stoppedLoop(in, out, divisions)(l);
        l.transport.isPlaying = true;
        l.transport.isRecording = true;
        l.transport.headPos = 900;
        l.transport.oneShotEnd = 800;
        l.transport.midiTriggerMode = MIDITriggerMode{mode};
        l.transport.phantomActive = true;
    };
}

TEST(ActionsTest, CommandsChangeTheTransport) {
    const CommandCase cases[] = {
        {"stop while recording ends the recording",
         [](LooperRig& l) {
             l.transport.isPlaying = l.transport.isRecording = true;
             l.transport.oneShotEnd = 500;
         },
         [](Actions& a) { a.playStop(); },
         [](const TransportState& t) {
             EXPECT_FALSE(t.isPlaying || t.isRecording);
             // −1 means that no one-shot end is pending. Both stopping and starting by hand drop
             // an old one.
             EXPECT_EQ(t.oneShotEnd, -1);
         }},
        {"play from stopped does not record", [](LooperRig& l) { l.transport.oneShotEnd = 500; },
         [](Actions& a) { a.playStop(); },
         [](const TransportState& t) {
             EXPECT_TRUE(t.isPlaying);
             EXPECT_FALSE(t.isRecording);
             EXPECT_EQ(t.oneShotEnd, -1);
         }},
        {"record from stopped plays and records, arming the auto-loop",
         [](LooperRig& l) { l.transport.headPos = 480; }, [](Actions& a) { a.recToggle(); },
         [](const TransportState& t) {
             EXPECT_TRUE(t.isPlaying && t.isRecording && t.autoLoopArmed);
             // Arming puts the loop in at the head and the loop out at the tape end, but the loop
             // stays inactive until the take ends.
             EXPECT_EQ(t.loopIn, 480);
             EXPECT_EQ(t.loopOut, kTapeLength);
             EXPECT_FALSE(t.loopActive);
         }},
        {"record on an active loop does not arm",
         [](LooperRig& l) {
             l.transport.loopActive = true;
             // Differs from the head position, so a command that armed anyway would move it to
             // 480.
             l.transport.loopIn = 100;
             l.transport.headPos = 480;
         },
         [](Actions& a) { a.recToggle(); },
         [](const TransportState& t) {
             EXPECT_FALSE(t.autoLoopArmed);
             EXPECT_EQ(t.loopIn, 100);
         }},
        {"record with auto-loop off does not arm",
         [](LooperRig& l) {
             l.actions.autoLoopOnFirstRecord = false;
             l.transport.headPos = 480;
         },
         [](Actions& a) { a.recToggle(); },
         [](const TransportState& t) {
             EXPECT_TRUE(t.isRecording);
             EXPECT_FALSE(t.autoLoopArmed);
             EXPECT_EQ(t.loopIn, 0);
         }},
        {"stopping a recording with auto-loop off keeps the armed flag",
         [](LooperRig& l) {
             // The field is written directly to get an armed flag with the setting off;
             // setAutoLoopOnFirstRecord(false) would clear the flag as well.
             l.actions.autoLoopOnFirstRecord = false;
             l.transport.isPlaying = l.transport.isRecording = l.transport.autoLoopArmed = true;
             l.transport.headPos = 5000;
         },
         [](Actions& a) { a.recToggle(); },
         [](const TransportState& t) {
             EXPECT_FALSE(t.isRecording);
             EXPECT_TRUE(t.isPlaying && t.autoLoopArmed);
             EXPECT_FALSE(t.loopActive);
             // The head is at 5,000, so an automatic loop would have ended there.
             EXPECT_EQ(t.loopOut, kTapeLength);
         }},
        {"rewind without a loop goes to 0", [](LooperRig& l) { l.transport.headPos = 3000; },
         [](Actions& a) { a.rewind(); },
         [](const TransportState& t) {
             EXPECT_EQ(t.headPos, 0);
             // A jump of the head starts a fade with the value 64. The other jumping commands
             // below are held to the same number.
             EXPECT_EQ(t.seekFade, 64);
         }},
        {"reverse", [](LooperRig&) {}, [](Actions& a) { a.revToggle(); },
         [](const TransportState& t) { EXPECT_EQ(t.tapeDir, TapeDirection::reverse); }},
        {"half speed clears the half-speed phase",
         [](LooperRig& l) { l.transport.halfSpeedCounter = true; },
         [](Actions& a) { a.speedHalf(); },
         [](const TransportState& t) {
             EXPECT_EQ(t.tapeSpeed, TapeSpeed::half);
             // Entering half speed starts its phase afresh; the double-speed case further down
             // shows that leaving it does not.
             EXPECT_FALSE(t.halfSpeedCounter);
         }},
        {"half speed twice is normal speed", [](LooperRig&) {},
         [](Actions& a) {
             a.speedHalf();
             a.speedHalf();
         },
         [](const TransportState& t) { EXPECT_EQ(t.tapeSpeed, TapeSpeed::normal); }},
        {"double speed from half speed keeps the phase",
         [](LooperRig& l) {
             l.transport.tapeSpeed = TapeSpeed::half;
             l.transport.halfSpeedCounter = true;
         },
         [](Actions& a) { a.speedDouble(); },
         [](const TransportState& t) {
             EXPECT_EQ(t.tapeSpeed, TapeSpeed::doubled);
             // Only the switch to half speed clears the phase, so the flag set in `given` survives
             // here.
             EXPECT_TRUE(t.halfSpeedCounter);
         }},
        {"double speed twice is normal speed",
         [](LooperRig& l) { l.transport.tapeSpeed = TapeSpeed::doubled; },
         [](Actions& a) { a.speedDouble(); },
         [](const TransportState& t) { EXPECT_EQ(t.tapeSpeed, TapeSpeed::normal); }},
        {"speed cycle: normal, half (phase cleared), double, normal",
         [](LooperRig& l) { l.transport.halfSpeedCounter = true; },
         [](Actions& a) {
             // The first step goes to half speed and clears the phase, the second to double speed,
             // which leaves it cleared.
             a.speedCycle();
             a.speedCycle();
         },
         [](const TransportState& t) {
             EXPECT_EQ(t.tapeSpeed, TapeSpeed::doubled);
             EXPECT_FALSE(t.halfSpeedCounter);
         }},
        {"speed cycle from double, or from an unknown speed, is normal",
         [](LooperRig& l) { l.transport.tapeSpeed = TapeSpeed{7}; },
         [](Actions& a) {
             a.speedCycle();
             a.speedCycle();
             a.speedCycle();
             a.speedCycle();
         },
         [](const TransportState& t) { EXPECT_EQ(t.tapeSpeed, TapeSpeed::normal); }},
        {"overwrite and input mute toggle", [](LooperRig&) {},
         [](Actions& a) {
             a.toggleOverwrite();
             a.toggleInputMute();
         },
         [](const TransportState& t) { EXPECT_TRUE(t.overwriteMode && t.inputMuted); }},
        {"divisions double up to 128", [](LooperRig& l) { l.transport.loopDivisions = 100; },
         [](Actions& a) { a.multiplyDivisions(); },
         [](const TransportState& t) { EXPECT_EQ(t.loopDivisions, 128); }},
        {"divisions stay at 128", [](LooperRig& l) { l.transport.loopDivisions = 128; },
         [](Actions& a) { a.multiplyDivisions(); },
         [](const TransportState& t) { EXPECT_EQ(t.loopDivisions, 128); }},
        {"divisions halve, truncating", [](LooperRig& l) { l.transport.loopDivisions = 3; },
         [](Actions& a) { a.divideDivisions(); },
         [](const TransportState& t) { EXPECT_EQ(t.loopDivisions, 1); }},
        {"divisions stay at 1", [](LooperRig& l) { l.transport.loopDivisions = 1; },
         [](Actions& a) { a.divideDivisions(); },
         [](const TransportState& t) { EXPECT_EQ(t.loopDivisions, 1); }},
        {"scrub back wraps to the tape end", [](LooperRig& l) { l.transport.headPos = 10; },
         [](Actions& a) { a.scrubCursor(-20); },
         [](const TransportState& t) {
             // 10 − 20 = −10, which wraps to 90 on a tape of 100 frames.
             EXPECT_EQ(t.headPos, 90);
             // Scrubbing moves the head without the fade that a seek starts.
             EXPECT_EQ(t.seekFade, 0);
         },
         100},
        {"scrub forward wraps around the tape", [](LooperRig& l) { l.transport.headPos = 10; },
         [](Actions& a) { a.scrubCursor(250); },
         [](const TransportState& t) { EXPECT_EQ(t.headPos, 60); }, 100},
        {"scrub by the largest deltas wraps without overflow",
         [](LooperRig& l) { l.transport.headPos = 10; },
         [](Actions& a) {
             // The head goes from 10 to 17 and then to 9. The delta has to be reduced by the tape
             // length before it is added, because 10 plus the largest int64_t would overflow.
             a.scrubCursor(std::numeric_limits<int64_t>::max()); // ≡ 7 (mod 100)
             a.scrubCursor(std::numeric_limits<int64_t>::min()); // ≡ −8 (mod 100)
         },
         [](const TransportState& t) { EXPECT_EQ(t.headPos, 9); }, 100},
        {"seek before the tape goes to 0", [](LooperRig& l) { l.transport.headPos = 300; },
         [](Actions& a) { a.seek(-5); },
         [](const TransportState& t) {
             // A seek clamps to the tape, whereas a scrub wraps around it.
             EXPECT_EQ(t.headPos, 0);
             EXPECT_EQ(t.seekFade, 64);
         }},
        {"seek past the tape goes to its last frame", [](LooperRig&) {},
         [](Actions& a) { a.seek(kTapeLength + 10); },
         [](const TransportState& t) {
             // The head must stand on a frame, so its limit is one below the tape length. A loop
             // out is exclusive and may equal the length, as a later case shows.
             EXPECT_EQ(t.headPos, kTapeLength - 1);
             EXPECT_EQ(t.seekFade, 64);
         }},
        {"loop in after loop out resets the end and stops looping",
         [](LooperRig& l) {
             // The new loop in, 6,000, lies beyond this end. Keeping 5,000 would leave a region of
             // negative length, so the end returns to the tape end and looping stops.
             l.transport.loopOut = 5000;
             l.transport.loopActive = true;
         },
         [](Actions& a) { a.loopSetIn(6000); },
         [](const TransportState& t) {
             EXPECT_EQ(t.loopIn, 6000);
             EXPECT_EQ(t.loopOut, kTapeLength);
             EXPECT_FALSE(t.loopActive);
         }},
        {"loop in at the head, and clamped to the tape",
         [](LooperRig& l) { l.transport.headPos = 2000; },
         [](Actions& a) {
             // Without an argument the head position is used, so the loop in is 2,000 first.
             // Setting the out point to 3,000 activates the loop, and −3 is then clamped to 0,
             // which still lies before 3,000 and leaves the loop active.
             a.loopSetIn();
             a.loopSetOut(3000);
             a.loopSetIn(-3);
         },
         [](const TransportState& t) {
             EXPECT_EQ(t.loopIn, 0);
             EXPECT_EQ(t.loopOut, 3000);
             EXPECT_TRUE(t.loopActive);
         }},
        {"loop in leaves a negative loop out alone", [](LooperRig& l) { l.transport.loopOut = -1; },
         [](Actions& a) { a.loopSetIn(kTapeLength + 5); },
         [](const TransportState& t) {
             EXPECT_EQ(t.loopIn, kTapeLength - 1);
             // A negative loop out is exempt from the reset that an end before the loop in
             // otherwise gets.
             EXPECT_EQ(t.loopOut, -1);
         }},
        {"loop out at the head activates the loop",
         [](LooperRig& l) { l.transport.headPos = 2000; }, [](Actions& a) { a.loopSetOut(); },
         [](const TransportState& t) {
             // Setting the out point by hand also turns the loop on.
             EXPECT_EQ(t.loopOut, 2000);
             EXPECT_TRUE(t.loopActive);
         }},
        {"loop out past the tape is the tape end", [](LooperRig& l) { l.transport.loopOut = 10; },
         [](Actions& a) { a.loopSetOut(kTapeLength + 10); },
         [](const TransportState& t) { EXPECT_EQ(t.loopOut, kTapeLength); }},
        {"loop toggle while recording grows the loop forward to the head",
         [](LooperRig& l) {
             // While recording forward, a head beyond the loop out pulls the end along, so 1,000
             // becomes 5,000 and the new material falls inside the loop.
             l.transport.isRecording = true;
             l.transport.loopOut = 1000;
             l.transport.headPos = 5000;
         },
         [](Actions& a) { a.loopToggle(); },
         [](const TransportState& t) {
             EXPECT_EQ(t.loopOut, 5000);
             EXPECT_TRUE(t.loopActive);
         }},
        {"loop toggle while recording in reverse grows the loop back to the head",
         [](LooperRig& l) {
             // In reverse the tape runs toward lower frames, so the loop in follows the head from
             // 3,000 down to 1,000 and the loop out stays.
             l.transport.isRecording = true;
             l.transport.tapeDir = TapeDirection::reverse;
             l.transport.loopIn = 3000;
             l.transport.loopOut = 8000;
             l.transport.headPos = 1000;
         },
         [](Actions& a) { a.loopToggle(); },
         [](const TransportState& t) {
             EXPECT_EQ(t.loopIn, 1000);
             EXPECT_EQ(t.loopOut, 8000);
             EXPECT_TRUE(t.loopActive);
         }},
        {"loop toggle without recording only flips",
         [](LooperRig& l) {
             // The same positions as in the forward recording case; without a recording the loop
             // out must not follow the head.
             l.transport.loopOut = 1000;
             l.transport.headPos = 5000;
         },
         [](Actions& a) { a.loopToggle(); },
         [](const TransportState& t) {
             EXPECT_EQ(t.loopOut, 1000);
             EXPECT_TRUE(t.loopActive);
         }},
        {"volumes and pan are clamped", [](LooperRig&) {},
         [](Actions& a) {
             // Each value lies outside one bound: a play volume of 3 is cut to 2, an input volume
             // of −1 to 0, and a pan of −2 to −1.
             a.setPlayVol(3);
             a.setInputVol(-1);
             a.setInputPan(-2);
         },
         [](const TransportState& t) {
             EXPECT_EQ(t.playVol, 2.0f);
             EXPECT_EQ(t.inputVol, 0.0f);
             EXPECT_EQ(t.inputPan, -1.0f);
         }},
        {"levels in range are taken as they are", [](LooperRig&) {},
         [](Actions& a) {
             a.setPlayVol(0.25f);
             a.setInputVol(1.5f);
             a.setInputPan(0.5f);
         },
         [](const TransportState& t) {
             EXPECT_EQ(t.playVol, 0.25f);
             EXPECT_EQ(t.inputVol, 1.5f);
             EXPECT_EQ(t.inputPan, 0.5f);
         }},
        {"the last section from stopped plays once to the loop end", stoppedLoop(0, 1000, 4),
         [](Actions& a) { a.triggerSection(3); },
         [](const TransportState& t) {
             // Four sections of 1,000 frames are 250 frames each, so section 3 starts at 750. From
             // stopped, a trigger plays the section once, forward and without recording.
             EXPECT_EQ(t.headPos, 750);
             EXPECT_EQ(t.oneShotEnd, 1000);
             EXPECT_EQ(t.tapeDir, TapeDirection::forward);
             EXPECT_EQ(t.seekFade, 64);
             EXPECT_TRUE(t.isPlaying);
             EXPECT_FALSE(t.isRecording);
         }},
        {"the last section takes the remainder of an uneven loop", stoppedLoop(0, 1003, 4),
         [](Actions& a) { a.triggerSection(3); },
         [](const TransportState& t) {
             // 1,003 / 4 truncates to 250, so the start is still 750. The last section runs to the
             // loop end and takes the 3 frames left over.
             EXPECT_EQ(t.headPos, 750);
             EXPECT_EQ(t.oneShotEnd, 1003);
         }},
        {"a middle section ends at the next one", stoppedLoop(200, 1200, 4),
         [](Actions& a) { a.triggerSection(1); },
         [](const TransportState& t) {
             // Sections count from the loop in: 200 + 1 × 250 = 450, and the next section begins
             // at 700.
             EXPECT_EQ(t.headPos, 450);
             EXPECT_EQ(t.oneShotEnd, 700);
         }},
        {"normal trigger while playing continues from the section", playingLoop(0, 1000, 4, 0),
         [](Actions& a) { a.triggerSection(1); },
         [](const TransportState& t) {
             // In normal mode a trigger during playback is a mere jump. The leftover one-shot end
             // is dropped, direction and recording stay, and the phantom head is cleared.
             EXPECT_EQ(t.headPos, 250);
             EXPECT_EQ(t.oneShotEnd, -1);
             EXPECT_EQ(t.tapeDir, TapeDirection::reverse);
             EXPECT_TRUE(t.isPlaying && t.isRecording);
             EXPECT_FALSE(t.phantomActive);
         }},
        {"hold trigger plays the section forward without recording", playingLoop(0, 1000, 4, 1),
         [](Actions& a) { a.triggerSection(1); },
         [](const TransportState& t) {
             // Hold mode turns the playing transport into a one-shot: reverse becomes forward,
             // recording ends, and playback is bounded at 500.
             EXPECT_EQ(t.headPos, 250);
             EXPECT_EQ(t.oneShotEnd, 500);
             EXPECT_EQ(t.tapeDir, TapeDirection::forward);
             EXPECT_EQ(t.seekFade, 64);
             EXPECT_TRUE(t.isPlaying);
             EXPECT_FALSE(t.isRecording || t.phantomActive);
         }},
        {"persistent trigger from stopped plays the section once",
         [](LooperRig& l) {
             stoppedLoop(0, 1000, 4)(l);
             l.transport.midiTriggerMode = MIDITriggerMode::persistent;
             // A leftover flag. From stopped, even persistent mode behaves as a plain one-shot and
             // clears it; a phantom head is only set by a trigger during playback.
             l.transport.phantomActive = true;
         },
         [](Actions& a) { a.triggerSection(2); },
         [](const TransportState& t) {
             EXPECT_EQ(t.headPos, 500);
             EXPECT_EQ(t.oneShotEnd, 750);
             EXPECT_EQ(t.tapeDir, TapeDirection::forward);
             EXPECT_TRUE(t.isPlaying);
             EXPECT_FALSE(t.phantomActive);
         }},
        {"release in hold mode stops", playingLoop(0, 1000, 4, 1),
         [](Actions& a) { a.releaseSection(); },
         [](const TransportState& t) {
             // Releasing the key ends playback and recording together and removes the section end,
             // in hold mode only. The other modes are in the table of commands without effect.
             EXPECT_FALSE(t.isPlaying || t.isRecording || t.phantomActive);
             EXPECT_EQ(t.oneShotEnd, -1);
             EXPECT_EQ(t.seekFade, 64);
         }},
        {"trigger mode normal clears the phantom head", playingLoop(0, 1000, 4, 2),
         [](Actions& a) { a.setMidiTriggerMode(0); },
         [](const TransportState& t) {
             // Leaving persistent mode must not keep a phantom head that no later trigger would
             // use up.
             EXPECT_EQ(t.midiTriggerMode, MIDITriggerMode::normal);
             EXPECT_FALSE(t.phantomActive);
         }},
        {"trigger mode persistent keeps the phantom head", playingLoop(0, 1000, 4, 0),
         [](Actions& a) { a.setMidiTriggerMode(2); },
         [](const TransportState& t) {
             EXPECT_EQ(t.midiTriggerMode, MIDITriggerMode::persistent);
             EXPECT_TRUE(t.phantomActive);
         }},
        {"trigger modes are clamped", [](LooperRig&) {},
         [](Actions& a) { a.setMidiTriggerMode(7); },
         [](const TransportState& t) {
             // 7 is beyond the last mode and becomes persistent, the highest one.
             EXPECT_EQ(t.midiTriggerMode, MIDITriggerMode::persistent);
         }},
        {"negative trigger modes are normal", playingLoop(0, 1000, 4, 2),
         [](Actions& a) { a.setMidiTriggerMode(-3); },
         [](const TransportState& t) {
             // Clamping −3 to normal has the same side effect as choosing normal outright: the
             // phantom head goes.
             EXPECT_EQ(t.midiTriggerMode, MIDITriggerMode::normal);
             EXPECT_FALSE(t.phantomActive);
         }},
    };
    for (const auto& c : cases)
        run(c);
}

// There is no `then` here, since every row is checked the same way, by comparing snapshots.
struct NoEffectCase {
    const char* name;
    std::function<void(LooperRig&)> given;
    std::function<void(Actions&)> when;
};

TEST(ActionsTest, CommandsOutsideTheirRangeDoNothing) {
    // The section rows guard the division of the loop: 0 divisions would divide by zero, and 10
    // frames in 16 divisions give sections of 0 frames. Index 4 is one past the last of four
    // sections.
    const NoEffectCase cases[] = {
        {"loop out not after loop in", [](LooperRig& l) { l.transport.loopIn = 1000; },
         [](Actions& a) { a.loopSetOut(500); }},
        {"loop toggle with a negative loop out", [](LooperRig& l) { l.transport.loopOut = -1; },
         [](Actions& a) { a.loopToggle(); }},
        {"section index past the last", stoppedLoop(0, 1000, 4),
         [](Actions& a) { a.triggerSection(4); }},
        {"negative section index", stoppedLoop(0, 1000, 4),
         [](Actions& a) { a.triggerSection(-1); }},
        {"sections shorter than a frame", stoppedLoop(0, 10, 16),
         [](Actions& a) { a.triggerSection(0); }},
        {"no divisions", stoppedLoop(0, 1000, 0), [](Actions& a) { a.triggerSection(0); }},
        {"trigger without an active loop",
         [](LooperRig& l) {
             // The loop is otherwise valid for section 0, so the inactive flag is the one reason
             // for the refusal.
             stoppedLoop(0, 1000, 4)(l);
             l.transport.loopActive = false;
         },
         [](Actions& a) { a.triggerSection(0); }},
        {"trigger on an empty loop", stoppedLoop(1000, 1000, 4),
         [](Actions& a) { a.triggerSection(0); }},
        {"release in normal mode", playingLoop(0, 1000, 4, 0),
         [](Actions& a) { a.releaseSection(); }},
        {"release in persistent mode", playingLoop(0, 1000, 4, 2),
         [](Actions& a) { a.releaseSection(); }},
        {"release in hold mode while stopped",
         [](LooperRig& l) {
             stoppedLoop(0, 1000, 4)(l);
             l.transport.midiTriggerMode = MIDITriggerMode::hold;
         },
         [](Actions& a) { a.releaseSection(); }},
        {"NaN levels", [](LooperRig&) {},
         [](Actions& a) {
             // NaN compares false with both bounds, so plain clamping would let it through. Once
             // stored it would also fail the comparison below, since NaN is not equal to itself.
             a.setPlayVol(NAN);
             a.setInputVol(NAN);
             a.setInputPan(NAN);
         }},
        {"clear without a tape",
         [](LooperRig& l) {
             // A successful clear disarms the flag, so setting it shows that a clear without a
             // tape stops before that step.
             l.transport.autoLoopArmed = true;
             l.slots.install(0, nullptr);
         },
         [](Actions& a) { a.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LooperRig l(kTapeLength, kActionsRate);
        c.given(l);
        // Taken after `given`, so the preparation itself does not count as a change.
        const auto before = observable(l);
        c.when(l.actions);
        EXPECT_EQ(observable(l), before);
    }
}

TEST(ActionsTest, TheFirstTakeOnAnEmptyLoopBecomesTheLoop) {
    LooperRig l(kTapeLength, kActionsRate);
    TransportState& t = l.transport;
    t.headPos = 480;
    l.actions.recToggle();
    EXPECT_TRUE(t.autoLoopArmed);
    EXPECT_EQ(t.loopIn, 480);
    EXPECT_EQ(t.loopOut, kTapeLength);

    // The take runs from 480 to 48,480, that is 48,000 frames or one second.
    t.headPos = 48'480;
    l.actions.recToggle();
    // Ending the take closes the loop at the head and activates it, while playback goes on.
    EXPECT_FALSE(t.isRecording || t.autoLoopArmed);
    EXPECT_TRUE(t.isPlaying && t.loopActive);
    EXPECT_EQ(t.loopIn, 480);
    EXPECT_EQ(t.loopOut, 48'480);

    // The closed loop is active, so the next take does not arm again.
    l.actions.recToggle();
    EXPECT_FALSE(t.autoLoopArmed);
    EXPECT_EQ(t.loopOut, 48'480);
}

// Before the inputs are live a take would record silence: it is refused
// aloud; a take under way still stops.
TEST(ActionsTest, ATakeIsRefusedAloudWhileTheInputsAreNotLive) {
    LooperRig l(kTapeLength, kActionsRate);
    TransportState& t = l.transport;
    int refusals = 0;
    l.actions.onTakeRefused = [&] { ++refusals; };
    l.actions.setInputsLive(false);
    // The snapshot shows that a refused take changes neither the transport nor the armed flag; the
    // message and the callback are its only traces.
    const auto before = observable(l);
    EXPECT_EQ(test::printedBy([&] { l.actions.recToggle(); }),
              "Record: take refused, the inputs are not live yet\n");
    EXPECT_EQ(observable(l), before);
    EXPECT_EQ(refusals, 1);

    l.actions.setInputsLive(true);
    l.actions.recToggle();
    EXPECT_TRUE(t.isRecording);
    // Only the start of a take depends on live inputs. Stopping must still work, print nothing and
    // leave the refusal count alone.
    l.actions.setInputsLive(false); // a device change under way
    EXPECT_EQ(test::printedBy([&] { l.actions.recToggle(); }), "");
    EXPECT_FALSE(t.isRecording);
    EXPECT_EQ(refusals, 1);
}

TEST(ActionsTest, ATakeThatEndsWhereItStartedSetsNoLoop) {
    // 480 would make a loop of no frames, and 100 one that ends before it starts.
    for (int64_t stopAt : {480, 100}) {
        SCOPED_TRACE(stopAt);
        LooperRig l(kTapeLength, kActionsRate);
        TransportState& t = l.transport;
        t.headPos = 480;
        l.actions.recToggle();
        t.headPos = stopAt;
        l.actions.recToggle();
        // Disarmed all the same, so a later stop does not turn the failed take into a loop.
        EXPECT_FALSE(t.loopActive || t.autoLoopArmed);
        EXPECT_EQ(t.loopOut, kTapeLength);
    }
}

TEST(ActionsTest, RewindGoesToTheLoopStartThenToTheTapeStart) {
    LooperRig l(kTapeLength, kActionsRate);
    TransportState& t = l.transport;
    t.loopIn = 1000;
    t.loopOut = 5000;
    t.loopActive = true;
    t.headPos = 3000;
    l.actions.rewind();
    EXPECT_EQ(t.headPos, 1000);
    EXPECT_EQ(t.seekFade, 64);
    // Cleared by hand, so that the check below proves that the second rewind starts a fade of its
    // own.
    t.seekFade = 0;
    // The head already stands on the loop in, so this rewind goes on to the tape start.
    l.actions.rewind();
    EXPECT_EQ(t.headPos, 0);
    EXPECT_EQ(t.seekFade, 64);
}

TEST(ActionsTest, PersistentTriggersRememberWhereTheFirstJumpedFrom) {
    LooperRig l(kTapeLength, kActionsRate);
    TransportState& t = l.transport;
    playingLoop(0, 1000, 4, 2)(l);
    // playingLoop sets this flag, but the test needs a first trigger that creates the phantom head
    // itself.
    t.phantomActive = false;
    t.headPos = 100;
    l.actions.triggerSection(1);
    EXPECT_TRUE(t.phantomActive);
    // The phantom head takes the position the head had before the jump to section 1.
    EXPECT_EQ(t.phantomHead, 100);
    EXPECT_EQ(t.headPos, 250);
    EXPECT_EQ(t.oneShotEnd, 500);

    // Playback has moved on inside the section. The next trigger must not overwrite the origin,
    // 100, with this position.
    t.headPos = 300;
    l.actions.triggerSection(2);
    EXPECT_EQ(t.phantomHead, 100);
    EXPECT_EQ(t.headPos, 500);
    EXPECT_EQ(t.oneShotEnd, 750);
    // Direction, play and record stay as they were.
    EXPECT_EQ(t.tapeDir, TapeDirection::reverse);
    EXPECT_TRUE(t.isPlaying && t.isRecording);

    l.actions.setMidiTriggerMode(0);
    EXPECT_FALSE(t.phantomActive);
}

TEST(ActionsTest, ClearSilencesTheActiveSideAndItsWindowOnly) {
    LooperRig l(kTapeLength, kActionsRate);
    TransportState& t = l.transport;
    // Different write ends for the three tapes tell which one was cleared.
    auto track1 = test::rampTape(0.5f, kTapeLength, 2000, kActionsRate);
    auto sideA = test::rampTape(0.5f, kTapeLength, 3000, kActionsRate);
    auto sideB = test::rampTape(0.5f, kTapeLength, 4000, kActionsRate);
    l.slots.install(0, track1);
    l.slots.install(1, sideA);
    // Track index 1 on side B. With trackSide set to 1 below, this is the tape that clear() has to
    // find.
    l.slots.install(kActionsSideB + 1, sideB);
    t.trackCount = 2;
    t.activeTrack = 1;
    t.trackSide.store(1, 1);
    // Both sides of the track get the same window, so clearing the wrong one would show.
    // int64_t{1} gives the list elements a single type.
    for (int64_t window : {int64_t{1}, kActionsSideB + 1}) {
        t.trackRefOn.store(window, true);
        t.trackRefStart.store(window, 100);
        t.trackRefLen.store(window, 200);
    }
    t.cellRefSource.store(1, 2, 0);
    t.loopActive = true;
    t.autoLoopArmed = true;

    l.actions.clear();

    // The tape is emptied in place; the last check of this test confirms that the slot still holds
    // the same object.
    EXPECT_TRUE(silent(*sideB));
    EXPECT_FALSE(t.trackRefOn.load(kActionsSideB + 1));
    EXPECT_EQ(t.trackRefStart.load(kActionsSideB + 1), 0);
    EXPECT_EQ(t.trackRefLen.load(kActionsSideB + 1), 0);
    EXPECT_FALSE(t.autoLoopArmed);
    // The other side, the other track, the cells and the loop stay.
    EXPECT_EQ(sideA->writeEnd(), 3000);
    // Frame 0 of a ramp with tag 0.5 holds 0.5, so the sample shows that the other side was not
    // silenced.
    EXPECT_EQ(sideA->sample(0), 0.5f);
    EXPECT_EQ(track1->writeEnd(), 2000);
    EXPECT_TRUE(t.trackRefOn.load(1));
    EXPECT_EQ(t.trackRefLen.load(1), 200);
    EXPECT_EQ(t.cellRefSource.load(1, 2), 0);
    EXPECT_EQ(t.trackCount, 2);
    EXPECT_TRUE(t.loopActive);
    EXPECT_EQ(l.slots.tape(kActionsSideB + 1), sideB);
}

TEST(ActionsTest, ClearAllLeavesOneSilentTrack) {
    LooperRig l(kTapeLength, kActionsRate);
    TransportState& t = l.transport;
    std::shared_ptr<TapeBuffer> tapes[2][3];
    for (int64_t track = 0; track < 3; ++track) {
        for (int64_t side = 0; side < 2; ++side) {
            // Track 2 on side 1 gives kActionsSideB + 2, the same layout that the checks below
            // index.
            const int64_t slot = side * kActionsSideB + track;
            tapes[side][track] = test::rampTape(0.5f, kTapeLength, 1000 + slot, kActionsRate);
            l.slots.install(slot, tapes[side][track]);
            // All three tracks and both sides start with settings away from the reset state, so
            // each check below can tell a reset from a value that never changed.
            t.trackRefOn.store(slot, true);
            t.trackRefStart.store(slot, 10);
            t.trackRefLen.store(slot, 20);
        }
        t.trackSide.store(track, 1);
        t.trackMuted.store(track, true);
        t.trackVols.store(track, 0.5f);
        t.trackPans.store(track, 0.3f);
        t.cellRefSource.store(track, 5, 1);
        t.cellRefOffset.store(track, 3, 99);
    }
    t.trackCount = 3;
    t.activeTrack = 2;
    t.loopIn = 100;
    t.loopOut = 2000;
    t.loopActive = t.isPlaying = t.isRecording = t.autoLoopArmed = true;
    t.headPos = 500;
    t.loopDivisions = 8;
    t.playVol = 1.5f;
    // Tapes that leave the table while the render runs wait for it to finish
    // the buffers that may still read them.
    std::weak_ptr<TapeBuffer> removed = tapes[1][2];
    // From here on the table must treat removed tapes as possibly still being read.
    l.slots.renderWillStart();

    l.actions.clearAll();

    EXPECT_EQ(t.trackCount, 1);
    EXPECT_EQ(t.activeTrack, 0);
    EXPECT_EQ(t.trackSide.load(0), 0);
    EXPECT_FALSE(t.trackMuted.load(0));
    // The first track keeps both tape objects and only their content is cleared, whereas the slots
    // of the other tracks are emptied.
    EXPECT_EQ(l.slots.tape(0), tapes[0][0]);
    EXPECT_EQ(l.slots.tape(kActionsSideB), tapes[1][0]);
    EXPECT_TRUE(silent(*tapes[0][0]));
    EXPECT_TRUE(silent(*tapes[1][0]));
    // Track 1 keeps its level and cells.
    EXPECT_EQ(t.trackVols.load(0), 0.5f);
    EXPECT_EQ(t.trackPans.load(0), 0.3f);
    EXPECT_EQ(t.cellRefSource.load(0, 5), 1);
    for (int64_t track = 1; track < 3; ++track) {
        SCOPED_TRACE(track);
        EXPECT_EQ(l.slots.tape(track), nullptr);
        EXPECT_EQ(l.slots.tape(kActionsSideB + track), nullptr);
        // Silenced too: the render may still be reading them.
        EXPECT_TRUE(silent(*tapes[0][track]));
        EXPECT_TRUE(silent(*tapes[1][track]));
        // Removed tracks return to full volume, centre pan, side A and no mute, so that a track
        // added later does not inherit old settings.
        EXPECT_EQ(t.trackVols.load(track), 1.0f);
        EXPECT_EQ(t.trackPans.load(track), 0.0f);
        EXPECT_EQ(t.trackSide.load(track), 0);
        EXPECT_FALSE(t.trackMuted.load(track));
        // −1 marks a cell without a source. Cell 5 had source 1 before, which the first track
        // keeps.
        for (int64_t cell = 0; cell < 128; ++cell)
            ASSERT_EQ(t.cellRefSource.load(track, cell), -1);
    }
    for (int64_t track = 0; track < 3; ++track) {
        // Windows are stored per slot, so both sides of each track are checked, including the
        // first track.
        for (int64_t slot : {track, kActionsSideB + track}) {
            EXPECT_FALSE(t.trackRefOn.load(slot));
            EXPECT_EQ(t.trackRefStart.load(slot), 0);
            EXPECT_EQ(t.trackRefLen.load(slot), 0);
        }
        // Cell offsets are outside the reset, for removed tracks as well.
        EXPECT_EQ(t.cellRefOffset.load(track, 3), 99);
    }
    EXPECT_EQ(t.loopIn, 0);
    // The region goes back to the whole tape and is inactive, while divisions and play volume,
    // checked below, are kept as settings.
    EXPECT_EQ(t.loopOut, kTapeLength);
    EXPECT_FALSE(t.loopActive || t.autoLoopArmed || t.isPlaying || t.isRecording);
    EXPECT_EQ(t.headPos, 0);
    EXPECT_EQ(t.loopDivisions, 8);
    EXPECT_EQ(t.playVol, 1.5f);

    // Drops the test's own references. After this a removed tape stays alive only if the slot
    // table still holds it.
    for (auto& side : tapes)
        for (auto& tape : side)
            tape.reset();
    // The tape has left its slot but is still owned by the table, because the render has not
    // finished a pass since.
    EXPECT_FALSE(removed.expired());
    // Two completed passes and then releaseRetired() let the tape go; it has to be gone by the
    // check after them.
    l.slots.renderPassCompleted();
    l.slots.renderPassCompleted();
    l.slots.releaseRetired();
    EXPECT_TRUE(removed.expired());
}

TEST(ActionsTest, ActiveTapeIsTheActiveTracksCurrentSideEvenDuringASessionOperation) {
    LooperRig l(kTapeLength, kActionsRate);
    TransportState& t = l.transport;
    auto sideB = std::make_shared<TapeBuffer>(kActionsRate, TapeBuffer::Frames{kTapeLength});
    l.slots.install(kActionsSideB + 1, sideB);
    t.trackCount = 2;
    t.activeTrack = 1;
    t.trackSide.store(1, 1);
    // A running session operation must not hide the tape from activeTape().
    t.sessionOperation = true;
    EXPECT_EQ(l.actions.activeTape(), sideB);

    // Back to side A, whose slot 1 holds no tape, so the result is null and not the tape of the
    // other side.
    t.trackSide.store(1, 0);
    EXPECT_EQ(l.actions.activeTape(), nullptr);
}

TEST(ActionsTest, SettingsAreStoredKeepingTheOtherFields) {
    LooperRig l(kTapeLength, kActionsRate);
    KorvalinConfig stored;
    // No command below touches this field. It survives only if each one loads the stored
    // configuration, changes its own setting and saves the whole again.
    stored.oscPort = 1234;
    stored.save(l.configFolder.path());
    TransportState& t = l.transport;
    t.autoLoopArmed = true;

    // 9 is clamped before it is stored, so both the transport and the file end up with 2.
    l.actions.setMidiTriggerMode(9);
    l.actions.toggleLinearInterp();
    l.actions.toggleCleanStack();
    l.actions.toggleBusInput();
    l.actions.setAutoLoopOnFirstRecord(false);

    EXPECT_EQ(t.midiTriggerMode, MIDITriggerMode::persistent);
    EXPECT_TRUE(t.linearInterp && t.cleanStack);
    // Turning the automatic loop off also disarms one that is already waiting for its take to end.
    EXPECT_FALSE(t.busInputEnabled || t.autoLoopArmed || l.actions.autoLoopOnFirstRecord);
    stored.midiTriggerMode = 2;
    stored.linearInterp = true;
    stored.cleanStack = true;
    stored.busInputEnabled = false;
    stored.autoLoopOnFirstRecord = false;
    // Compares the whole configuration, so a setting that overwrote another one would show as
    // well.
    EXPECT_EQ(KorvalinConfig::load(l.configFolder.path()), stored);

    // Toggling again stores the value toggled back.
    l.actions.toggleLinearInterp();
    l.actions.setAutoLoopOnFirstRecord(true);
    stored.linearInterp = false;
    stored.autoLoopOnFirstRecord = true;
    EXPECT_EQ(KorvalinConfig::load(l.configFolder.path()), stored);
    EXPECT_TRUE(l.actions.autoLoopOnFirstRecord);
}

TEST(ActionsTest, AStoredSettingStartsAMissingConfigurationFromTheDefaults) {
    LooperRig l(kTapeLength, kActionsRate);
    // No file has been saved in this rig, so everything but the toggled field must come from the
    // defaults.
    l.actions.toggleCleanStack();
    KorvalinConfig expected;
    expected.cleanStack = true;
    EXPECT_EQ(KorvalinConfig::load(l.configFolder.path()), expected);
}

TEST(ActionsTest, ASettingThatCannotBeStoredStillTakesEffect) {
    LooperRig l(kTapeLength, kActionsRate);
    // A directory with the name of the configuration file makes the write fail without any change
    // of permissions.
    fs::create_directory(configFile(l));
    testing::internal::CaptureStdout();
    l.actions.toggleCleanStack();
    // Ends the capture before the checks, so that their own messages reach the console.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(l.transport.cleanStack);
    EXPECT_NE(printed.find("Warning: Failed to write config.json"), std::string::npos) << printed;
    // The failed save must not have removed or replaced what stood in its way.
    EXPECT_TRUE(fs::is_directory(configFile(l)));
}

// Covers three ways for a hold to end: destruction, release(), and the release of a copy.
TEST(ActionsTest, HeldTapesRefuseTheCommandsThatWriteThemUntilTheLastHoldEnds) {
    const std::pair<const char*, std::function<void(Actions&)>> writers[] = {
        {"recToggle", [](Actions& a) { a.recToggle(); }},
        {"clear", [](Actions& a) { a.clear(); }},
        {"clearAll", [](Actions& a) { a.clearAll(); }},
    };
    for (const auto& [name, command] : writers) {
        SCOPED_TRACE(name);
        LooperRig l(kTapeLength, kActionsRate);
        l.slots.install(0, test::rampTape(0.5f, kTapeLength, 1000, kActionsRate));
        const auto before = observable(l);
        // The optional lets the test destroy this hold at a chosen moment without calling
        // release().
        auto first = std::make_optional(l.actions.holdTapes());
        TapeHold second = l.actions.holdTapes();
        TapeHold copyOfSecond = second;
        EXPECT_TRUE(l.actions.tapesHeld());
        command(l.actions);
        EXPECT_EQ(observable(l), before);

        // Two holds end here, but the copy counts as a hold of its own and keeps the tapes closed.
        first.reset();
        second.release();
        command(l.actions);
        EXPECT_EQ(observable(l), before) << "a copy of a hold still holds";

        copyOfSecond.release();
        EXPECT_FALSE(l.actions.tapesHeld());
        // The same command now goes through, which also proves that the refusals above came from
        // the holds and not from a command with nothing to do.
        command(l.actions);
        EXPECT_NE(observable(l), before);
    }
}

TEST(ActionsTest, ARecordingMayStopWhileTheTapesAreHeld) {
    LooperRig l(kTapeLength, kActionsRate);
    l.actions.recToggle();
    // Taken after the recording has started. Starting a take would be refused from here on, but
    // stopping one is not.
    const TapeHold hold = l.actions.holdTapes();
    l.actions.recToggle();
    EXPECT_FALSE(l.transport.isRecording);
    EXPECT_TRUE(l.transport.isPlaying);
}

} // namespace
} // namespace kr
