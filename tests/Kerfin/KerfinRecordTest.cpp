/*
 * Drives recording and normalizing through a rig that joins a state to an engine fed with test
 * input. A take runs from arming, through input that crosses the trigger level, to a second toggle
 * that turns the recorded frames into the loaded sample. rig.send() and rig.pull() move audio, and
 * rig.tick() comes before the recording flags are read. The normalizing test needs no engine and
 * works on loaded buffers alone.
 */
#include "Audio/TapeBuffer.h"
#include "support/KerfinRig.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using ::testing::ElementsAre;

// Fills both channels with the same value, since count() covers interleaved samples rather than
// frames. Callers can then overwrite single samples to plant a peak.
std::unique_ptr<TapeBuffer> constantRecording(int64_t frames, float value) {
    auto tape = std::make_unique<TapeBuffer>(48000, TapeBuffer::Frames{frames});
    for (int64_t i = 0; i < tape->count(); ++i)
        tape->setSample(i, value);
    return tape;
}

class KerfinRecordTest : public ::testing::Test {
protected:
    KerfinRecordTest() { state.normalizeInput = false; }

    // Empties the engine's queue, so a later call shows only the commands sent since. An engine
    // must exist.
    std::vector<KerfinCommand> queued() {
        const auto drained = rig.engine->drainCommands();
        return {drained.begin(), drained.end()};
    }
    void window(int64_t start, int64_t end) {
        EXPECT_EQ(state.globalStart().get(), start);
        EXPECT_EQ(state.globalEnd().get(), end);
    }
    // Pulls cycles of loud input until `frames` frames have gone through.
    void recordLoud(int64_t frames, float level = 0.5f) {
        // Feeds at most 256 frames per cycle, with a shorter last one: 31000 frames make 121 full
        // cycles and one of 24.
        for (int64_t done = 0; done < frames;) {
            const int64_t n = std::min<int64_t>(256, frames - done);
            rig.send(level, n);
            rig.pull(uint32_t(n));
            done += n;
        }
    }

    test::KerfinRig rig;
    KerfinState& state = rig.state;
};

TEST_F(KerfinRecordTest, ArmingMakesAThirtySecondBufferAndStopsTheVoices) {
    int requests = 0;
    // Only counts and builds nothing, so the second press finds no engine either and has to ask
    // again.
    state.onRequireEngine = [&] { ++requests; };
    state.toggleRecordArm();
    EXPECT_EQ(requests, 1); // asked first, before the engine exists
    state.toggleRecordArm();
    EXPECT_EQ(requests, 2);

    rig.build();
    state.toggleRecordArm();
    EXPECT_EQ(requests, 2);
    const auto buffer = state.buffer();
    ASSERT_TRUE(buffer);
    // 30 s × 48000 Hz. The length stays 0 until frames are recorded, while the window already
    // spans the whole record time.
    EXPECT_EQ(buffer->capacity(), 1440000);
    EXPECT_EQ(buffer->length(), 0);
    EXPECT_EQ(rig.engine->cachedBuffer(), buffer.get());
    EXPECT_THAT(queued(), ElementsAre(KerfinCommand{KerfinStopAll{}}));
    window(0, 1440000);
    EXPECT_EQ(state.activeSection().get(), -1);
    EXPECT_EQ(state.viewSection().get(), 0);
    EXPECT_TRUE(state.isRecordArmed().get());
    EXPECT_FALSE(state.isLoaded().get());

    // Disarmed at once: nothing loaded, the buffer still handed on, no stop-all.
    state.toggleRecordArm();
    EXPECT_FALSE(state.isRecordArmed().get());
    EXPECT_FALSE(state.isLoaded().get());
    window(0, 0);
    EXPECT_EQ(rig.engine->cachedBuffer(), buffer.get());
    EXPECT_TRUE(queued().empty());
}

TEST_F(KerfinRecordTest, ArmingOverASampleClearsAndReusesItsBuffer) {
    rig.build();
    // Two minutes make 5,760,000 frames, more than the 1,440,000 a take needs, so the buffer can
    // be reused. It is cleared up to its full capacity, yet the window still covers only thirty
    // seconds.
    state.load(*constantRecording(2 * 60 * 48000, 0.5f), 0, 2 * 60 * 48000, 1, 8);
    state.triggerSection(3, std::nullopt, 1);
    const auto sample = state.buffer();
    state.toggleRecordArm();
    EXPECT_EQ(state.buffer(), sample);
    EXPECT_EQ(sample->frame(100), StereoFrame{});
    EXPECT_EQ(sample->frame(sample->capacity() - 1), StereoFrame{});
    window(0, 1440000);
    EXPECT_EQ(state.length(), 0);
}

TEST_F(KerfinRecordTest, ATakeBecomesTheLoadedSampleNormalized) {
    rig.build();
    state.normalizeInput = true;
    // Changes the divisions from 8 to 7 and the pitch of section 0 before the take. Unlike a plain
    // load, which takes new divisions, finishing a take must leave both alone.
    state.startSync();
    state.decrementDivisions();
    state.adjustSelectedPitch(2, 0);
    state.toggleRecordArm();
    // 0.01 lies below the default trigger level of 0.1, so these frames alone do not start the
    // take, but they are kept as its beginning.
    rig.send(0.01f, 100); // quiet pre-roll
    rig.pull(100);
    recordLoud(256);
    rig.tick();
    EXPECT_TRUE(state.isRecording().get());
    EXPECT_FALSE(state.isRecordArmed().get());
    EXPECT_TRUE(state.isLoaded().get()); // playable from the first frames

    // 100 + 256 frames through the pre-roll and the first cycle: 357 recorded.
    recordLoud(96000 - 357);
    // The same toggle that arms also ends a running take; normalizing is then applied to the
    // recorded frames.
    state.toggleRecordArm();
    EXPECT_EQ(state.length(), 96000);
    EXPECT_EQ(state.buffer()->length(), 96000);
    window(0, 96000);
    EXPECT_FALSE(state.isRecording().get());
    EXPECT_EQ(state.divisions().get(), 7); // kept, with the section settings
    EXPECT_EQ(state.sectionPitchSemi().get()[0], 2);
    EXPECT_EQ(state.viewSection().get(), 0);
    // Peak 0.5 normalized: 0.5 -> about 0.9108, the quiet pre-roll -> 0.0198.
    EXPECT_NEAR(state.buffer()->frame(50000).left, 0.9108f, 1e-3);
    EXPECT_NEAR(state.buffer()->frame(50000).right, -0.9108f, 1e-3);
    EXPECT_NEAR(state.buffer()->frame(0).left, 0.0198f, 1e-4);

    rig.tick(); // the next tick does not undo the end of the take
    EXPECT_FALSE(state.isRecording().get());
    EXPECT_EQ(state.length(), 96000);
}

TEST_F(KerfinRecordTest, ATakeLongerThanTheBufferStopsAtItsCapacity) {
    rig.build();
    // Has to come before arming, because a buffer's capacity is fixed when it is created. Of the
    // 31000 frames sent, the last 1000 find no room.
    state.setSampleRate(1000); // a 30,000-frame record buffer
    state.toggleRecordArm();
    recordLoud(31000);
    state.toggleRecordArm();
    EXPECT_EQ(state.length(), 30000);
    window(0, 30000);
    EXPECT_TRUE(state.isLoaded().get());
}

TEST_F(KerfinRecordTest, NoteFortyOneArmsAndTheTriggerLevelStaysInRange) {
    state.noteOn(41, 100);
    EXPECT_TRUE(state.isRecordArmed().get());
    state.noteOn(41, 100);
    EXPECT_FALSE(state.isRecordArmed().get());

    struct Case {
        float start, delta, expected;
    };
    for (const Case c : {Case{0.995f, 0.01f, 1.0f}, Case{0.005f, -0.01f, 0.0f}}) {
        // The level can only be moved by a difference, so this first step brings it to the start
        // value. The second overshoots: 0.995 + 0.01 is held at 1, and 0.005 - 0.01 at 0.
        state.adjustRecordTrigger(c.start - state.recordTrigger().get());
        state.adjustRecordTrigger(c.delta);
        EXPECT_EQ(state.recordTrigger().get(), c.expected);
        EXPECT_EQ(state.renderSnapshot().recordTrigger, c.expected);
    }
}

TEST_F(KerfinRecordTest, NormalizingRegions) {
    auto tape = constantRecording(4000, 0.25f);
    // Samples are interleaved, so 2 * 100 is the left sample of frame 100. The peaks 0.5 and 0.3
    // fall in sections 0 and 3 of four 1000-frame sections.
    tape->setSample(2 * 100, 0.5f);
    tape->setSample(2 * 3000, 0.3f);
    state.load(*tape, 0, 4000, 1, 4);
    auto left = [&](int64_t frame) { return state.buffer()->frame(frame).left; };

    // Section 0 reaches into section 1: [0, 1500) and [1000, 2000), each on its own peak.
    state.activateSectionFromAbsolute(0);
    // Moves the end of the section selected above from 1000 to 1500.
    state.scrubSectionEnd(500);
    state.normalizeAllRegions();
    EXPECT_NEAR(left(100), 0.9108f, 1e-4);  // the peak, g = 1.9771
    EXPECT_NEAR(left(500), 0.4943f, 1e-4);  // 0.25 × 1.9771
    // Section 0 first raises this frame to 0.4943, which then is section 1's peak. The second gain
    // of about 2 brings it to 0.9886, and the soft clip to 0.9108. The result depends on sections
    // being handled in order.
    EXPECT_NEAR(left(1200), 0.9108f, 1e-4); // scaled again with section 1
    EXPECT_NEAR(left(1700), 0.5f, 1e-4);    // 0.25 × 0.9885531 / 0.4943
    EXPECT_NEAR(left(3000), 0.9108f, 1e-4); // section 3's own peak, 0.3
    EXPECT_NEAR(left(3500), softClip(0.25f * 0.9885531f / 0.3f), 1e-4);

    // Normalizing rewrites the buffer's samples, so each variant starts from a fresh load.
    state.load(*tape, 0, 4000, 1, 4);
    state.activateSectionFromAbsolute(3000);
    state.normalizeSelectedRegion();
    EXPECT_NEAR(left(3000), 0.9108f, 1e-4);
    EXPECT_EQ(left(100), 0.5f); // other sections untouched

    state.load(*tape, 0, 4000, 1, 4);
    state.normalizeFullBuffer();
    // One gain for the whole buffer, set by its highest peak of 0.5, instead of one per section.
    EXPECT_NEAR(left(3000), 0.5931f, 1e-4); // 0.3 × 1.9771 stays below the knee

    // A silent buffer has a peak of 0, and dividing by it would turn the samples into NaN; they
    // must stay 0.
    state.load(*constantRecording(100, 0), 0, 100, 1, 4);
    state.normalizeFullBuffer();
    EXPECT_EQ(left(50), 0.0f);

    // With no buffer loaded, all three calls must return quietly and not create one.
    KerfinState empty;
    empty.normalizeSelectedRegion();
    empty.normalizeAllRegions();
    empty.normalizeFullBuffer();
    EXPECT_FALSE(empty.buffer());
}

} // namespace
} // namespace kr
