/*
 * Pins down the sampler model: section geometry, change notices, the commands sent to the engine,
 * loading from tapes and files, and the lifetime of replaced buffers. A load installs a new buffer
 * and resets window and selection; triggers and notes are then checked against that sample and
 * become commands. Commands wait in the state until an engine is attached and go to its queue
 * afterwards. Plain state tests run without an engine, while the command and buffer lifetime tests
 * take theirs from the rig.
 */
#include "Kerfin/KerfinState.h"

#include "Audio/TapeBuffer.h"
#include "Kerfin/KerfinEngine.h"
#include "support/AudioFileFixtures.h"
#include "support/KerfinRig.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A tape whose left sample is `value` and right -value on every frame.
std::shared_ptr<TapeBuffer> constantStateTape(int64_t frames, float value, double rate = 48000) {
    auto tape = std::make_shared<TapeBuffer>(rate, TapeBuffer::Frames{frames});
    for (int64_t i = 0; i < frames; ++i) {
        tape->setSample(2 * i, value);
        tape->setSample(2 * i + 1, -value);
    }
    return tape;
}

// A state with `frames` silent frames loaded at 48 kHz and 8 divisions.
void loadSilentTape(KerfinState& state, int64_t frames, int64_t divisions = 8) {
    // Stays off after the call, so a test that wants normalizing has to turn it on after using
    // this helper.
    state.normalizeInput = false;
    state.load(*constantStateTape(frames, 0), 0, frames, 1, divisions);
}

TEST(KerfinStateTest, NewModelIsEmpty) {
    KerfinState state;
    EXPECT_EQ(state.bpm(), 0);
    EXPECT_EQ(state.selectedSectionIndex(), 0);
    // Includes indexes outside the sections: without material, lookups must still return 0 for the
    // bounds and the neutral gain of 1.
    for (int64_t i : {-1, 0, 7, 40}) {
        EXPECT_EQ(state.sectionStart(i), 0);
        EXPECT_EQ(state.sectionEnd(i), 0);
        EXPECT_EQ(state.sectionGainValue(i), 1.0f);
    }
    const auto snap = state.renderSnapshot();
    EXPECT_EQ(snap.buffer, nullptr);
    EXPECT_EQ(snap.divisions, 8);
    EXPECT_TRUE(snap.chokeMode);
    EXPECT_EQ(snap.recordTrigger, 0.1f);
    // The last of the 32 section slots, to show that the neutral gain fills the whole array.
    EXPECT_EQ(snap.sectionGain[31], 1.0f);
}

TEST(KerfinStateTest, SectionGeometry) {
    struct Case {
        // startOffset shifts the start of the tested section only, and every end offset stays 0.
        // Sections have equal whole-number widths and the last takes the remainder: 10 frames in 3
        // give 3, 3 and 4. An offset is held to one frame less than the width, so in section 2 of
        // 48000 / 8 the start moves from 12000 by 5999, not 10000, to 17999, and one frame always
        // remains.
        int64_t length, divisions, start, end, startOffset, index;
        KerfinSectionBounds expected;
    };
    // clang-format off
    const Case cases[] = {
        {48000, 8, 0, 48000, 0,     0,  {0, 6000}},
        {48000, 8, 0, 48000, 0,     2,  {12000, 18000}},
        {48000, 8, 0, 48000, 0,     7,  {42000, 48000}},
        {48000, 8, 0, 48000, 10000, 2,  {17999, 18000}},
        {10,    3, 0, 10,    0,     0,  {0, 3}},
        {10,    3, 0, 10,    0,     1,  {3, 6}},
        {10,    3, 0, 10,    0,     2,  {6, 10}},
        {10,    3, 0, 10,    -9,    2,  {4, 10}},    // offsets clamped to ±2
        {48000, 8, 500, 500, 0,     3,  {500, 501}}, // empty window: one frame
        {48000, 8, 900, 100, 0,     0,  {900, 901}},
        {48000, 8, 0, 48000, 0,     -1, {0, 6000}},  // index clamped
        {48000, 8, 0, 48000, 0,     40, {42000, 48000}},
        {0,     8, 0, 48000, 0,     0,  {0, 0}},     // no material
    };
    // clang-format on
    for (const Case& c : cases) {
        KerfinSectionArray<int64_t> starts{}, ends{};
        // The index is clamped here just as the grid clamps it, so that the offset lands on the
        // section really tested and -1 or 40 cannot write outside the array.
        starts[std::clamp<int64_t>(c.index, 0, c.divisions - 1)] = c.startOffset;
        // The grid takes the offset arrays by address, so they have to outlive it.
        const KerfinGrid grid{c.length, c.divisions, c.start, c.end, &starts, &ends};
        EXPECT_EQ(grid.section(c.index), c.expected)
            << c.length << " frames, window " << c.start << "-" << c.end << ", section " << c.index;
    }
}

TEST(KerfinStateTest, SelectionTempoAndGainReadTheLoadedModel) {
    KerfinState state;
    loadSilentTape(state, 96000);
    // Each division counts as one beat: 8 beats in 96000 / 48000 = 2 s make 240 per minute.
    EXPECT_DOUBLE_EQ(state.bpm(), 240);
    EXPECT_EQ(state.sectionEnd(2), 36000);

    state.triggerSection(5, std::nullopt, 1); // no engine: only the selection moves
    EXPECT_EQ(state.selectedSectionIndex(), 5);
    // Only four sections are left after this load, so the old selection of 5 would point past the
    // end; loading puts it back to 0.
    loadSilentTape(state, 96000, 4);
    EXPECT_EQ(state.selectedSectionIndex(), 0);
}

TEST(KerfinStateTest, ChokeGateAndVolumeReachTheSnapshotAndNotifyOnChange) {
    KerfinState state;
    int told = 0;
    auto sub = state.chokeMode().subscribe([&](bool) { ++told; });
    // Choke is on by default, so this sets the value it already has and must not notify. Neither
    // does subscribing itself, as the count is still 0.
    state.setChokeMode(true);
    EXPECT_EQ(told, 0);
    state.setChokeMode(false);
    state.setGateMode(true);
    state.setOutVol(0.5f);
    // One notice for the single real choke change; gate and volume do not reach this observer.
    EXPECT_EQ(told, 1);
    const auto snap = state.renderSnapshot();
    EXPECT_FALSE(snap.chokeMode);
    EXPECT_TRUE(snap.gateMode);
    EXPECT_EQ(snap.outVol, 0.5f);
}

TEST(KerfinStateTest, ObserversAreToldOutsideTheLock) {
    KerfinState state;
    bool lockFree = false;
    auto sub = state.globalEnd().subscribe([&](int64_t) {
        // Taking the lock inside the callback shows that load() let go of it before telling
        // observers. It is released again at once, since the state needs it afterwards.
        lockFree = state.lock().try_lock();
        if (lockFree) state.lock().unlock();
    });
    loadSilentTape(state, 1000);
    EXPECT_TRUE(lockFree);
}

// Starts with one second of silence loaded and no engine attached. The request callback only
// counts, so commands keep waiting until a test calls build().
class KerfinCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        loadSilentTape(state, 48000);
        // Set after the load, so that requests counts only what the test itself causes.
        state.onRequireEngine = [this] { ++requests; };
    }
    KerfinEngine& build() {
        engine = std::make_unique<KerfinEngine>(state, rig.device);
        // Attaching the engine also hands it the waiting commands, so they can be drained right
        // after build().
        state.setEngine(engine.get());
        return *engine;
    }
    // Draining empties the queue: each call returns only what was sent since the one before.
    std::vector<KerfinCommand> queued(KerfinEngine& engine) {
        const auto drained = engine.drainCommands();
        return {drained.begin(), drained.end()};
    }

    test::KerfinRig rig;
    KerfinState& state = rig.state;
    // Refers to the rig's own pointer, so an engine made by build() belongs to the rig. The rig
    // must stay declared above these references.
    std::unique_ptr<KerfinEngine>& engine = rig.engine;
    int requests = 0;
};

TEST_F(KerfinCommandsTest, CommandsWaitForTheEngineAndReplayInOrder) {
    for (int i = 0; i < 40; ++i)
        state.triggerSection(i % 8, std::nullopt, 1);
    EXPECT_EQ(requests, 40);
    // At most 32 commands wait, although every trigger asks for an engine. The selection follows
    // all 40 triggers and ends at 39 % 8 = 7.
    EXPECT_EQ(state.waitingCommandCount(), 32u);
    EXPECT_EQ(state.activeSection().get(), 7);

    const auto commands = queued(build());
    ASSERT_EQ(commands.size(), 32u);
    for (size_t i = 0; i < commands.size(); ++i)
        EXPECT_EQ(std::get<KerfinTriggerSection>(commands[i]).index, int64_t(i % 8));
    EXPECT_EQ(state.waitingCommandCount(), 0u);

    // Past the end of the 48000 frames, so the position is held at the last one, 47999. With an
    // engine attached, commands go straight to it and no further request is made.
    state.audition(100000);
    state.noteOff(60);
    EXPECT_THAT(queued(*engine), ElementsAre(KerfinCommand{KerfinAudition{47999}},
                                             KerfinCommand{KerfinNoteOff{60}}));
    EXPECT_EQ(requests, 40);
}

TEST_F(KerfinCommandsTest, RefusedAndDroppedCommands) {
    state.noteOff(60); // nothing waits: no engine is asked for
    EXPECT_EQ(requests, 0);
    // With 8 divisions only 0 to 7 exist. Other indexes are refused before an engine is asked for
    // and leave the selection at -1.
    for (int64_t index : {-1, 8, 40})
        state.triggerSection(index, std::nullopt, 1);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(state.activeSection().get(), -1);

    state.triggerSection(1, std::nullopt, 1);
    // Unlike the first note-off, this one has to be kept in order behind the waiting trigger, so
    // it asks for an engine too.
    state.noteOff(60); // something waits now
    // Discards what waits instead of joining it, and makes no request: the two counted below come
    // from the trigger and the note-off.
    state.stopAll();
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(state.waitingCommandCount(), 0u);

    // Without a callback nobody could supply an engine, so the command is dropped rather than kept
    // for later.
    state.onRequireEngine = nullptr;
    state.triggerSection(1, std::nullopt, 1);
    EXPECT_EQ(state.waitingCommandCount(), 0u);

    KerfinState empty;
    // No sample is loaded, so there is no section to select.
    empty.triggerSection(0, std::nullopt, 1);
    EXPECT_EQ(empty.activeSection().get(), -1);
}

TEST_F(KerfinCommandsTest, NotesPlaySectionsZeroToThirtyOne) {
    KerfinEngine& engine = build();
    state.setGateMode(true);
    // 32 divisions are needed for the highest note to have a section. The exact lists below also
    // show that neither this load nor the gate change queues a command.
    loadSilentTape(state, 48000, 32);
    // The section is the note minus 48: 47 gives -1 and 80 gives 32, both refused, while 60 gives
    // 12 and 79 gives 31. Velocity is divided by 127.
    state.noteOn(47, 100);
    state.noteOn(80, 100);
    state.noteOn(60, 127);
    state.noteOn(79, 64);
    EXPECT_THAT(queued(engine),
                ElementsAre(KerfinCommand{KerfinTriggerSection{12, 60, 1.0f}},
                            KerfinCommand{KerfinTriggerSection{31, 79, 64.0f / 127.0f}}));
    state.stopAll();
    EXPECT_THAT(queued(engine), ElementsAre(KerfinCommand{KerfinStopAll{}}));
}

// Loading

TEST(KerfinBufferTest, CapacityIsFixedAtCreation) {
    KerfinBuffer empty(48000, 0);
    // Zero and negative sizes are raised to one frame, so a buffer has at least one frame to read.
    EXPECT_EQ(empty.capacity(), 1);
    EXPECT_EQ(empty.length(), 1);
    EXPECT_EQ(KerfinBuffer(48000, -5).capacity(), 1);
    EXPECT_EQ(KerfinBuffer(44100, 300).length(), 300);
}

TEST(KerfinBufferTest, TapeCopyStopsAtTheTapesEnd) {
    const auto tape = constantStateTape(100, 0.25f);
    KerfinBuffer buffer(48000, 200);
    // Asks for 80 frames from frame 60, but the tape ends at 100. Frames 0 to 39 are copied and
    // the rest stay silent, while the length remains the 80 asked for.
    buffer.loadFromTape(*tape, 60, 80, 1);
    EXPECT_EQ(buffer.length(), 80);
    EXPECT_EQ(buffer.frame(39), (StereoFrame{0.25f, -0.25f}));
    EXPECT_EQ(buffer.frame(40), (StereoFrame{}));
    EXPECT_EQ(buffer.frame(199), (StereoFrame{}));
}

TEST(KerfinLoadTest, TapeLoadsTable) {
    struct Case {
        // Capacity is the larger of thirty seconds (1,440,000 frames) and the tape itself.
        // Divisions are held to 1 to 32. Samples are multiplied by playVol and soft-clipped: 0.5 ×
        // 2 = 1.0 is stored as 0.9166667.
        int64_t frames, divisions;
        float playVol, sample;
        int64_t capacity, storedDivisions;
        float stored;
    };
    // clang-format off
    const Case cases[] = {
        {48000,   8,  1, 0.5f, 1440000, 8,  0.5f},
        {2000000, 8,  1, 0.5f, 2000000, 8,  0.5f},
        {48000,   0,  1, 0.5f, 1440000, 1,  0.5f},
        {48000,   64, 1, 0.5f, 1440000, 32, 0.5f},
        {48000,   8,  2, 0.5f, 1440000, 8,  0.9166667f},
    };
    // clang-format on
    for (const Case& c : cases) {
        KerfinState state;
        state.normalizeInput = false;
        state.load(*constantStateTape(c.frames, c.sample), 0, c.frames, c.playVol, c.divisions);
        const auto buffer = state.buffer();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->capacity(), c.capacity);
        EXPECT_EQ(buffer->length(), c.frames);
        EXPECT_EQ(state.length(), c.frames);
        EXPECT_EQ(state.globalEnd().get(), c.frames);
        EXPECT_EQ(state.divisions().get(), c.storedDivisions);
        EXPECT_TRUE(state.isLoaded().get());
        EXPECT_FLOAT_EQ(buffer->frame(c.frames - 1).left, c.stored);
        EXPECT_FLOAT_EQ(buffer->frame(c.frames - 1).right, -c.stored);
        // The 2,000,000-frame tape fills its buffer completely, so there is no frame after the end
        // to look at.
        if (c.frames < buffer->capacity()) {
            EXPECT_EQ(buffer->frame(c.frames), StereoFrame{});
        }
    }
}

TEST(KerfinLoadTest, LoadResetsSelectionSettingsAndRecordFlagsAndNormalizes) {
    KerfinState state;
    loadSilentTape(state, 48000);
    // Selects a section, so that the return to -1 below is a real change.
    state.triggerSection(3, std::nullopt, 1);
    // Has to follow loadSilentTape(), which turns normalizing off.
    state.normalizeInput = true;
    state.load(*constantStateTape(1000, 0.25f), 0, 1000, 1, 4);
    EXPECT_EQ(state.activeSection().get(), -1);
    EXPECT_EQ(state.viewSection().get(), 0);
    EXPECT_EQ(state.globalStart().get(), 0);
    EXPECT_EQ(state.sectionGain().get()[0], 1.0f);
    // 0.25 × 0.9885531 / 0.25, past the soft clip's knee.
    EXPECT_NEAR(state.buffer()->frame(0).left, softClip(0.9885531f), 1e-6);
}

class KerfinFileLoadTest : public ::testing::Test {
protected:
    // Writes interleaved float samples, all of the same value, so both channels carry the same
    // sign here, unlike the tapes above.
    std::filesystem::path writeWAV(const std::string& name, int rate, int channels, int64_t frames,
                                   float value = 0.25f) {
        std::vector<float> samples(static_cast<size_t>(frames * channels), value);
        const auto path = dir / name;
        EXPECT_TRUE(test::writeAudioFile(path, test::kFloatWAV, rate, channels, samples));
        return path;
    }
    // Captures only what this one load prints. The outcome comes back through loaded, because the
    // return value carries the text.
    std::string loadCapturing(const std::filesystem::path& path, bool& loaded) {
        ::testing::internal::CaptureStdout();
        loaded = state.loadFromFile(path, 8);
        return ::testing::internal::GetCapturedStdout();
    }

    test::TempDir dir;
    KerfinState state;
};

TEST_F(KerfinFileLoadTest, LoadsAWAVAndConvertsMonoToStereoAtTheModelsRate) {
    state.normalizeInput = false;
    bool loaded = false;
    EXPECT_EQ(loadCapturing(writeWAV("beat.wav", 48000, 2, 96000), loaded),
              "Kerfin: loaded beat.wav (96000 samples, 48000Hz)\n");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(state.length(), 96000);
    EXPECT_EQ(state.buffer()->capacity(), 1440000);
    EXPECT_FLOAT_EQ(state.buffer()->frame(100).left, 0.25f);

    // One second at 44.1 kHz becomes about 48000 frames at the model's rate. The exact count
    // depends on the resampler, hence the loose text match and the tolerance of 2.
    EXPECT_THAT(loadCapturing(writeWAV("mono.wav", 44100, 1, 44100), loaded),
                HasSubstr("samples, 48000Hz)"));
    EXPECT_TRUE(loaded);
    EXPECT_NEAR(state.length(), 48000, 2);
    // Taken from the middle, away from the edges where a resampler may ring. Both channels must
    // carry the mono signal.
    const StereoFrame middle = state.buffer()->frame(24000);
    EXPECT_NEAR(middle.left, 0.25f, 1e-3);
    EXPECT_NEAR(middle.right, 0.25f, 1e-3);
}

TEST_F(KerfinFileLoadTest, BadFilesChangeNothing) {
    state.normalizeInput = false;
    bool loaded = false;
    loadCapturing(writeWAV("keep.wav", 48000, 2, 1000), loaded);
    // Held for the whole test, so an equal pointer later proves that it is still the same buffer
    // and not a new one at a reused address.
    const auto kept = state.buffer();

    const auto corrupt = dir / "corrupt.wav";
    test::writeFile(corrupt, "RIFF\x10\0\0\0WAVEjunkjunkjunk");
    const auto truncated = dir / "truncated.wav";
    // 30 bytes are less than a WAV header, so no sample data is left.
    test::writeFile(truncated, test::readFile(writeWAV("whole.wav", 48000, 2, 1000)).substr(0, 30));
    struct Case {
        std::filesystem::path path;
        std::string line;
    };
    const Case cases[] = {
        {dir / "missing.wav", "Kerfin: missing.wav: "},
        {corrupt, "Kerfin: corrupt.wav: "},
        {truncated, "Kerfin: truncated.wav: "},
        {writeWAV("long.wav", 1000, 1, 700000, 0),
         "Kerfin: long.wav: FILE TOO LONG — 700S (MAX 600S)\n"},
    };
    for (const Case& c : cases) {
        const std::string out = loadCapturing(c.path, loaded);
        EXPECT_FALSE(loaded) << c.path;
        EXPECT_THAT(out, ::testing::StartsWith(c.line));
        // Exactly one line per failure, whatever the reason text contains.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(state.buffer(), kept);
        EXPECT_EQ(state.length(), 1000);
    }
}

TEST(KerfinRetireTest, AReplacedBufferLivesTwoRenderCyclesMore) {
    test::KerfinRig rig;
    KerfinState& state = rig.state;
    KerfinEngine& engine = rig.build();
    loadSilentTape(state, 1000);
    // A weak pointer watches the buffer without keeping it alive.
    std::weak_ptr<KerfinBuffer> first = state.buffer();
    EXPECT_EQ(engine.cachedBuffer(), first.lock().get());

    // Retires the first buffer. The engine holds only a plain pointer, and a cycle already running
    // may still read through the old one, so release has to wait until two more cycles have
    // passed.
    loadSilentTape(state, 2000);
    EXPECT_EQ(engine.cachedBuffer(), state.buffer().get());
    // Asked after zero, one and two cycles; only the last call may free the buffer.
    state.releaseRetiredBuffers();
    EXPECT_FALSE(first.expired());
    engine.advanceRenderCycle();
    state.releaseRetiredBuffers();
    EXPECT_FALSE(first.expired());
    engine.advanceRenderCycle();
    state.releaseRetiredBuffers();
    EXPECT_TRUE(first.expired());

    // Without an engine nothing renders: a replaced buffer goes at once.
    KerfinState alone;
    loadSilentTape(alone, 1000);
    std::weak_ptr<KerfinBuffer> second = alone.buffer();
    loadSilentTape(alone, 2000);
    EXPECT_TRUE(second.expired());
}

} // namespace
} // namespace kr
