/*
 * Tests how KerfinVoices turns commands into playing voices and mixes them one frame at a time.
 * Sample values in the buffer equal their frame indexes, so a mixed level tells directly which
 * position was read. Tests edit the snapshot, send commands and then mix, since a running voice
 * takes up edits to its section with the next mixed frame. Positions, rates and fade counters are
 * then read back from the voices. Fades are counted in frames: 64 to rise after a trigger, 96 to
 * fall on a release.
 */
#include "Kerfin/KerfinVoices.h"

#include "Kerfin/KerfinBuffer.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <vector>

namespace kr {
namespace {

// A ramp buffer (left = frame index, right = its negation), a snapshot of the
// whole of it in 8 sections, and the voices under test.
class KerfinVoicesTest : public ::testing::Test {
protected:
    // One second at the buffer's rate of 48000. Split in 8, each section has 6000 frames, so
    // section 2 runs from 12000 up to but not including 18000.
    static constexpr int64_t kFrames = 48000;

    KerfinVoicesTest() : buffer(48000, kFrames) {
        for (int64_t i = 0; i < kFrames; ++i)
            buffer.setFrame(i, {float(i), -float(i)});
        // The length starts at 0 so that tests can see a command bring it to the snapshot's
        // length, limited by the buffer's capacity.
        buffer.setLength(0);
        snap.buffer = &buffer;
        snap.length = kFrames;
        snap.isLoaded = true;
        snap.globalEnd = kFrames;
        snap.sectionGain.fill(1.0f);
        snap.chokeMode = false;
    }

    void command(const KerfinCommand& c) { voices.applyCommands({&c, 1}, &snap, &buffer); }
    void trigger(int64_t index, std::optional<int64_t> note = std::nullopt, float velocity = 1) {
        command(KerfinTriggerSection{index, note, velocity});
    }
    StereoFrame mix() {
        // A fresh frame for each call, so no level carries over from the one before.
        StereoFrame out;
        voices.mixVoices(snap, buffer, snap.length, out.left, out.right);
        return out;
    }
    // Mixes until voice k falls silent; returns the frames it sounded.
    int64_t framesUntilSilent(int64_t k, int64_t limit = 100000) {
        // The frame that ends the voice is counted too. The limit stops the loop for a voice that
        // repeats its section.
        int64_t frames = 0;
        while (voices.voices()[k].active && frames < limit) {
            mix();
            ++frames;
        }
        return frames;
    }
    const KerfinVoice& voice(int64_t k) const { return voices.voices()[k]; }

    KerfinBuffer buffer;
    KerfinRenderSnapshot snap;
    KerfinVoices voices;
};

TEST_F(KerfinVoicesTest, TriggersFillFreeVoicesThenStealInTurn) {
    for (int64_t i = 0; i < 8; ++i)
        trigger(i);
    for (int64_t k = 0; k < 8; ++k)
        EXPECT_EQ(voice(k).sectionIndex, k);
    // With all 8 voices busy, the ninth trigger takes voice 0 and the tenth voice 1, even though
    // section 5 already sounds on voice 5.
    trigger(5);
    trigger(6);
    EXPECT_EQ(voice(0).sectionIndex, 5);
    EXPECT_EQ(voice(1).sectionIndex, 6);
    EXPECT_EQ(voice(0).triggerFade, 64); // overwritten, no fade out
    EXPECT_EQ(buffer.length(), kFrames);
}

TEST_F(KerfinVoicesTest, TriggerStartsTheSectionWithItsSettings) {
    snap.gateMode = true;
    // Loop mode 7 is limited to 2, and so is gain 3. In reverse, section 2 starts on its last
    // frame, 18000 - 1 = 17999, and 12 semitones double the rate.
    snap.sectionLoopMode[2] = 7;
    snap.sectionGain[2] = 3;
    snap.sectionPitchSemi[2] = 12;
    snap.sectionReverse[2] = true;
    trigger(2, 60, 0.01f);
    const KerfinVoice& v = voice(0);
    EXPECT_EQ(v.pos, 17999);
    EXPECT_EQ(v.dir, -1);
    EXPECT_EQ(v.loopMode, 2);
    EXPECT_EQ(v.gain, 2);
    EXPECT_FLOAT_EQ(v.rate, 0.1f); // velocity clamped to 0.05, times 2
    EXPECT_EQ(v.note, 60);

    trigger(8); // no such section
    trigger(-1);
    EXPECT_FALSE(voice(1).active);
    // A trigger without a snapshot or without a buffer starts nothing, so voice 1 stays free.
    voices.applyCommands(std::vector<KerfinCommand>{KerfinTriggerSection{1, std::nullopt, 1}},
                         nullptr, &buffer);
    voices.applyCommands(std::vector<KerfinCommand>{KerfinTriggerSection{1, std::nullopt, 1}},
                         &snap, nullptr);
    EXPECT_FALSE(voice(1).active);
}

TEST_F(KerfinVoicesTest, ChokeReleasesPlayingVoicesWhileTheNewOneRises) {
    snap.chokeMode = true;
    trigger(0);
    for (int i = 0; i < 1000; ++i)
        mix();
    // After 1000 frames at rate 1 the position is 1000, which on the ramp is also the level
    // expected from the old voice in the next frame.
    const float oldSample = voice(0).pos;
    trigger(1);
    EXPECT_EQ(voice(0).releaseFade, 96);
    // The new voice's first frame is silent: only the old one at full level.
    EXPECT_FLOAT_EQ(mix().left, oldSample);
    // One of the 96 release frames has been mixed, so 95 remain. By their end the new voice's rise
    // of 64 frames is over.
    EXPECT_EQ(framesUntilSilent(0), 95);
    EXPECT_TRUE(voice(1).active);
    EXPECT_EQ(voice(1).triggerFade, 0);

    snap.chokeMode = false;
    trigger(2);
    // Longer than a release of 96 frames: voice 1 would be silent by now had this trigger released
    // it.
    for (int i = 0; i < 200; ++i)
        mix();
    EXPECT_TRUE(voice(1).active);
    EXPECT_EQ(voice(1).releaseFade, 0);
}

TEST_F(KerfinVoicesTest, PitchSetsTheDurationAndReplacesTheVelocity) {
    struct Case {
        int64_t semitones, frames;
    };
    // Twelve semitones are a factor of 2, so 6000 frames last 6000 / 2 = 3000 going up and 12000
    // going down.
    for (const Case c : {Case{12, 3000}, Case{-12, 12000}, Case{0, 6000}}) {
        // Fresh voices put the trigger of each case on voice 0.
        voices = KerfinVoices{};
        snap.sectionPitchSemi[0] = c.semitones;
        trigger(0);
        EXPECT_EQ(framesUntilSilent(0), c.frames) << c.semitones;
    }
    snap.sectionPitchSemi[0] = 0;
    // The trigger takes its rate from the velocity, 64 / 127 = 0.504, but the first mixed frame
    // already advances at the section's rate of 1.
    trigger(0, 64, 64.0f / 127.0f);
    EXPECT_NEAR(voice(0).rate, 0.504f, 1e-3);
    mix();
    EXPECT_EQ(voice(0).pos, 1); // advanced at the section's own rate
}

TEST_F(KerfinVoicesTest, DirectionsAndLoopModes) {
    snap.sectionReverse[2] = true;
    trigger(2);
    EXPECT_EQ(framesUntilSilent(0), 6000);
    EXPECT_LT(voice(0).pos, 12000);

    snap.sectionLoopMode[2] = 1;
    trigger(2);
    // Frames 1 to 6000 play 17999 down to 12000. Frame 6001 wraps to 17999, plays it and advances
    // to 17998.
    for (int i = 0; i < 6001; ++i)
        mix();
    EXPECT_TRUE(voice(0).active);
    EXPECT_EQ(voice(0).pos, 17998); // wrapped to the end and still going back
    EXPECT_EQ(voice(0).dir, -1);

    voices = KerfinVoices{};
    snap.sectionReverse[2] = false;
    snap.sectionLoopMode[2] = 2;
    snap.sectionPitchCents[2] = 37; // positions off the frame grid
    trigger(2);
    int turns = 0;
    float dir = voice(0).dir;
    EXPECT_EQ(dir, 1);
    for (int i = 0; i < 20000; ++i) {
        mix();
        const KerfinVoice& v = voice(0);
        ASSERT_TRUE(v.active);
        turns += v.dir != dir;
        dir = v.dir;
        // After each frame's wrap the position lies in the span; the advance may step past.
        EXPECT_GE(v.pos, 12000 - 2.0f);
        EXPECT_LE(v.pos, 18000 + 2.0f);
    }
    EXPECT_EQ(turns, 3); // 20000 frames at 1.02 over 6000
}

TEST_F(KerfinVoicesTest, BackAndForthTurnsNeverReachTheEnd) {
    snap.sectionLoopMode[0] = 2;
    snap.sectionPitchSemi[0] = 24; // rate 4: reflections land on the end itself
    trigger(0);
    float lowest = 6000, highest = 0;
    for (int i = 0; i < 5000; ++i) {
        mix();
        const KerfinVoice& v = voice(0);
        // Undoing the advance gives the position at which this frame was read. At rate 4 the voice
        // arrives exactly on 6000 after 1500 steps, and the turn holds it at 5999.999, still
        // inside the section.
        const float played = v.pos - v.rate * v.dir;
        lowest = std::min(lowest, played);
        highest = std::max(highest, played);
    }
    EXPECT_EQ(lowest, 0);
    EXPECT_FLOAT_EQ(highest, 6000 - 0.001f);
}

TEST_F(KerfinVoicesTest, AuditionPlaysOneHundredTwentyMillisecondsAtUnity) {
    snap.sectionPitchSemi.fill(12); // auditions ignore section settings
    // 0.12 × 48000 = 5760 frames, so the audition ends at 6760. At rate 1, output 1000 reads frame
    // 2000; the section's pitch would have made it frame 3000.
    command(KerfinAudition{1000});
    EXPECT_EQ(voice(0).start, 1000);
    EXPECT_EQ(voice(0).end, 6760);
    std::vector<float> out;
    while (voice(0).active)
        out.push_back(mix().left);
    ASSERT_EQ(out.size(), 5760u);
    EXPECT_EQ(out[0], 0); // the fade-in's silent first frame
    EXPECT_FLOAT_EQ(out[1000], 2000);
    EXPECT_EQ(voice(0).sectionIndex, -1);

    // Only one frame is left before the end, and it is the silent first frame of the rise.
    command(KerfinAudition{kFrames - 1});
    EXPECT_EQ(mix(), StereoFrame{});
    EXPECT_FALSE(voice(0).active);
}

TEST_F(KerfinVoicesTest, NoteOffsInGateModeAndStopAll) {
    snap.gateMode = true;
    trigger(0, 60);
    trigger(1, 62);
    command(KerfinNoteOff{61});
    EXPECT_EQ(voice(0).releaseFade, 0);
    command(KerfinNoteOff{60});
    EXPECT_EQ(voice(0).releaseFade, 96);
    // Fifty frames bring the release from 96 down to 46, so a restarted count can be told from an
    // untouched one.
    for (int i = 0; i < 50; ++i)
        mix();
    command(KerfinNoteOff{60}); // restarts the release
    EXPECT_EQ(voice(0).releaseFade, 96);
    for (int i = 0; i < 50; ++i)
        mix();

    command(KerfinStopAll{});
    EXPECT_EQ(voice(0).releaseFade, 46); // finishes its own fade
    EXPECT_EQ(voice(1).releaseFade, 96);

    // Outside gate mode a voice stores note -1, so the note off for 64 finds no voice to release.
    snap.gateMode = false;
    trigger(2, 64);
    EXPECT_EQ(voice(2).note, -1);
    command(KerfinNoteOff{64});
    EXPECT_EQ(voice(2).releaseFade, 0);
}

TEST_F(KerfinVoicesTest, AReleasingOneShotEndsWhenItPassesItsSpan) {
    trigger(0);
    for (int i = 0; i < 5990; ++i)
        mix();
    // Ten frames of the section remain when the release of 96 begins, so the end of the span
    // silences the voice first. An idle voice's head reads -1.
    command(KerfinStopAll{});
    for (int i = 0; i < 20; ++i)
        mix();
    EXPECT_FALSE(voice(0).active);
    EXPECT_EQ(voices.heads()[0], -1);
}

TEST_F(KerfinVoicesTest, EditsActOnTheNextFrameUnlessTheSectionIsGone) {
    trigger(3); // 18000 ... 24000
    for (int i = 0; i < 100; ++i)
        mix();
    EXPECT_EQ(voice(0).pos, 18100);
    // The doubled rate leads from 18100 to 18102, and the reversal then steps back by 2 to 18100.
    snap.sectionPitchSemi[3] = 12;
    snap.sectionGain[3] = 0.5f;
    mix();
    EXPECT_EQ(voice(0).pos, 18102);
    EXPECT_EQ(voice(0).gain, 0.5f);
    snap.sectionReverse[3] = true;
    mix();
    EXPECT_EQ(voice(0).pos, 18100);
    snap.sectionStartOffsets[3] = 500;
    mix();
    EXPECT_EQ(voice(0).start, 18500);
    EXPECT_FALSE(voice(0).active); // now before its span

    snap = KerfinRenderSnapshot{.buffer = &buffer, .length = kFrames, .globalEnd = kFrames};
    snap.sectionGain.fill(1.0f);
    snap.chokeMode = false;
    trigger(6, std::nullopt, 0.5f); // 36000 ... 42000 at half speed
    // With 4 divisions there is no section 6, so the voice keeps its span and its rate of 0.5, and
    // two frames move it from 36000 to 36001. The new pitch does not reach it.
    snap.divisions = 4;
    snap.sectionPitchSemi[6] = 12;
    mix();
    mix();
    EXPECT_EQ(voice(0).start, 36000);
    EXPECT_EQ(voice(0).end, 42000);
    EXPECT_EQ(voice(0).pos, 36001);
}

TEST_F(KerfinVoicesTest, FramesBeyondTheCapacityReadSilence) {
    // The snapshot allows twice the buffer's capacity, so the audition starts at a frame the
    // buffer lacks. A hundred frames go past the rise of 64, so the silence is not the fade's.
    snap.length = 2 * kFrames;
    command(KerfinAudition{kFrames + 100});
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(mix(), StereoFrame{});
    EXPECT_EQ(buffer.length(), kFrames);
}

TEST_F(KerfinVoicesTest, MixingAndCommandsAllocateNothing) {
    for (int64_t s = 0; s < 8; ++s) {
        snap.sectionLoopMode[s] = 1 + s % 2;
        snap.sectionPitchCents[s] = 30 * s;
    }
    // Built before the counter starts, so the vector's own allocation is not counted.
    const std::vector<KerfinCommand> commands{KerfinTriggerSection{1, 3, 1}, KerfinAudition{10},
                                              KerfinNoteOff{3}, KerfinStopAll{}};
    test::AllocationCounter allocations;
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 0) voices.applyCommands(commands, &snap, &buffer);
        mix();
    }
    EXPECT_EQ(allocations.count(), 0);
}

} // namespace
} // namespace kr
