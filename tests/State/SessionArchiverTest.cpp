/*
 * Checks how a looper session is archived into a folder of WAV files and a JSON record, and how
 * the looper starts anew afterwards. The fixture records constant levels onto tapes, asks the
 * archiver to save, and then runs a manual main queue until the background export has reported
 * back, while a subscription collects the phases on the way. The queue's clock moves only when a
 * test advances it, so the moment a result message gives way to idle is tested to the millisecond.
 * The tests then decode the written files and compare them with the recorded levels, or check that
 * a refused or failed save left the tapes alone.
 */
#include "State/SessionArchiver.h"

#include "Audio/AudioImportDecoder.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/Actions.h"
#include "State/KorvalinConfig.h"
#include "support/ConstantTape.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Archiver = SessionArchiver;

constexpr double kArchiverRate = 8000;
// At 8000 Hz these 800 frames are a tape of 0.1 seconds, which keeps the exported files small.
constexpr int64_t kArchiverTapeLength = 800;
// Side A of the tracks comes first in the slots and side B follows, so side B of a track is its
// index plus this offset. Track 2 has index 1, and its side B is slot kArchiverSideB + 1.
constexpr int64_t kArchiverSideB = TapeSlots::kSlotCapacity;
// 2024-03-05 21:07:30 UTC; the tests run in UTC.
constexpr auto kSaveTime = std::chrono::sys_seconds{std::chrono::seconds{1709672850}};
// The save time cut to the minute: 21:07:30 becomes 2107. Repeated saves at this fixed time
// therefore ask for the same folder name.
constexpr const char* kStamp = "2024-03-05 2107";

struct Frame {
    float left;
    float right;
};

// Frame f of a WAV file the archive wrote, decoded as the library would.
struct Decoded {
    // A constructor cannot use a fatal assertion, so a file that does not decode is reported as a
    // plain failure and leaves the buffer empty.
    explicit Decoded(const fs::path& path) {
        auto decoded = AudioImportDecoder::decode(path, kArchiverRate, 0, std::nullopt, 600);
        if (!decoded)
            ADD_FAILURE() << path << ": " << decoded.error().description();
        else
            buffer.emplace(std::move(*decoded));
    }
    // Gives -1 for a file that did not decode, so a fatal check of the length ends the test before
    // at(), which reads the buffer without a check, is reached.
    int64_t frames() const { return buffer ? buffer->frameLength() : -1; }
    Frame at(int64_t f) const { return {buffer->channel(0)[f], buffer->channel(1)[f]}; }

    std::optional<PCMBuffer> buffer;
};

// One looper without an engine, the main queue of a test and an archiver that
// writes into a temporary folder at a fixed time. Each test runs in UTC with a
// fresh configuration folder.
class SessionArchiverTest : public testing::Test {
protected:
    SessionArchiverTest() {
        // Slot 0 starts with a tape that has no recorded frames. A test that records nothing
        // itself therefore meets an empty tape, not a missing one.
        record(0, 0, 0, 0);
        archiver.dirOverride = base;
        archiver.now = [] { return kSaveTime; };
        archiver.rescanLibrary = [this] { ++rescans; };
        // Subscribing does not report the current phase, so the collected list begins with the
        // first change and holds no leading Idle.
        phases_ =
            archiver.subscribePhase([this](const Archiver::Phase& p) { phases.push_back(p); });
    }

    // Must run before the save it is meant to affect. The archiver exists by then and still
    // honours the setting, so it reads the configuration later than its construction. With float
    // files the sums of a mix can be compared without 16-bit rounding.
    void use32BitFloat() {
        KorvalinConfig config;
        config.export16Bit = false;
        config.save(folder_.path());
    }

    // The slot's first `frames` frames hold (left, right); returns its tape.
    std::shared_ptr<TapeBuffer> record(int64_t slot, int64_t frames, float left, float right) {
        test::recordConstant(slots, transport, slot, frames, left, right);
        return slots.tape(slot);
    }

    // Runs the main queue, without moving its clock, until the export in the
    // background has reported back.
    void finishExport() {
        // The limit is measured on the real clock, because the queue's own clock stands still
        // here. The assertion below only leaves this function: the calling test goes on and fails
        // at its own checks.
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (std::holds_alternative<Archiver::Saving>(archiver.phase())) {
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the export never reported back";
            queue.runDue();
            std::this_thread::sleep_for(1ms);
        }
    }

    void saveAndFinish() {
        archiver.saveAndStartNew(actions);
        finishExport();
    }

    std::set<std::string> entries(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The order of these members matters. The folder and the time zone are set up before anything
    // that uses them, and the archiver is destroyed before the actions, slots, transport and queue
    // it has worked with.
    test::TempDir folder_;
    test::ScopedEnv utc_{"TZ", "UTC"};
    const fs::path base = folder_ / "Archive";
    ManualMainQueue queue;
    TransportState transport{kArchiverTapeLength, kArchiverRate};
    TapeSlots slots;
    Actions actions{transport, slots, TapeSlots::kSlotCapacity, folder_.path()};
    Archiver archiver{queue, folder_.path()};
    std::vector<Archiver::Phase> phases;
    int rescans = 0;

private:
    // Declared last so that it is destroyed first: its callback appends to the list of phases,
    // which must outlive it.
    Subscription phases_;
};

Archiver::Phase failed(std::string_view message) {
    return Archiver::Failed{std::string(message)};
}

TEST_F(SessionArchiverTest, ArchivesEveryRecordedSideAndMixesTheCurrentSidesOfUnmutedTracks) {
    use32BitFloat();
    // Track 1: side A, pan 0.5. Track 2: plays side B (pan −1, volume 0.5) and
    // has side A recorded too. Track 3: muted.
    record(0, 300, 0.5f, 0.25f);
    record(1, 200, 0.3f, 0.3f);
    record(kArchiverSideB + 1, 400, 0.2f, 0.4f);
    record(2, 100, 0.1f, 0.1f);
    {
        // The transport is itself the lock for its fields, so the whole setup is made in one
        // locked step.
        std::lock_guard lock(transport);
        transport.trackCount = 3;
        transport.trackPans.store(0, 0.5f);
        transport.trackSide.store(1, 1);
        transport.trackVols.store(1, 0.5f);
        transport.trackPans.store(1, -1.0f);
        transport.trackMuted.store(2, true);
        transport.playVol = 0.5f;
        transport.loopIn = 100;
        transport.loopOut = 500;
        transport.loopActive = true;
        transport.loopDivisions = 8;
        transport.isPlaying = transport.isRecording = true;
    }

    archiver.saveAndStartNew(actions);
    EXPECT_FALSE(transport.isPlaying || transport.isRecording);
    // The six steps match the six files of the folder: the mix, four stems and session.json. Right
    // after the request the count is still 0, because progress reaches the phase only when the
    // queue runs.
    EXPECT_EQ(archiver.phase(), Archiver::Phase(Archiver::Saving{0, 6}));
    finishExport();

    const std::string name = std::string("Session ") + kStamp;
    const std::vector<Archiver::Phase> expected = {
        Archiver::Saving{0, 6}, Archiver::Saving{1, 6},
        Archiver::Saving{2, 6}, Archiver::Saving{3, 6},
        Archiver::Saving{4, 6}, Archiver::Saving{5, 6},
        Archiver::Saving{6, 6}, Archiver::Saved{"SESSION 2024-03-05 2107"}};
    EXPECT_EQ(phases, expected);
    const fs::path dir = base / name;
    const std::string stems[] = {"T1A", "T2B", "T2A", "T3A"};
    std::set<std::string> files = {"session.json", std::string(kStamp) + " MIX.wav"};
    for (const auto& stem : stems)
        files.insert(std::string(kStamp) + " " + stem + ".wav");
    EXPECT_EQ(entries(dir), files);

    // Every file is as long as the longest recording, at the master volume.
    const Decoded mix(dir / (std::string(kStamp) + " MIX.wav"));
    ASSERT_EQ(mix.frames(), 400);
    // Left at frame 0: track 1 gives 0.5 × 0.5, as pan 0.5 halves the left channel, and track 2
    // gives 0.2 × volume 0.5. The sum 0.35 times the master volume 0.5 is 0.175. Right is 0.25 ×
    // 0.5 = 0.125, since pan −1 silences track 2 there. From frame 300 on track 1 has ended and
    // only 0.05 on the left remains. The muted track and the side that is not playing add nothing.
    const struct {
        int64_t frame;
        Frame expected;
    } mixed[] = {
        {0, {0.5f * (0.5f * 0.5f + 0.5f * 0.2f), 0.5f * 0.25f}},
        {299, {0.5f * (0.5f * 0.5f + 0.5f * 0.2f), 0.5f * 0.25f}},
        {300, {0.5f * 0.5f * 0.2f, 0}},
        {399, {0.5f * 0.5f * 0.2f, 0}},
    };
    for (const auto& [frame, want] : mixed) {
        SCOPED_TRACE(frame);
        EXPECT_FLOAT_EQ(mix.at(frame).left, want.left);
        EXPECT_FLOAT_EQ(mix.at(frame).right, want.right);
    }
    // Stems get the master volume but not the track's volume, pan or mute. T2B holds 0.2 × 0.5 =
    // 0.1 on the left although its track has volume 0.5, and the muted T3A still holds 0.1 × 0.5 =
    // 0.05.
    const struct {
        const char* stem;
        Frame last; // of the recording
        int64_t recorded;
    } raw[] = {{"T1A", {0.25f, 0.125f}, 300},
               {"T2B", {0.1f, 0.2f}, 400},
               {"T2A", {0.15f, 0.15f}, 200},
               {"T3A", {0.05f, 0.05f}, 100}};
    for (const auto& [stem, last, recorded] : raw) {
        SCOPED_TRACE(stem);
        const Decoded wav(dir / (std::string(kStamp) + " " + stem + ".wav"));
        ASSERT_EQ(wav.frames(), 400);
        EXPECT_FLOAT_EQ(wav.at(recorded - 1).left, last.left);
        EXPECT_FLOAT_EQ(wav.at(recorded - 1).right, last.right);
        // A shorter take is padded with silence up to 400 frames. T2B fills its file, so it has no
        // frame 400 to look at.
        if (recorded < 400) {
            EXPECT_EQ(wav.at(recorded).left, 0.0f);
        }
    }

    const auto manifest = nlohmann::json::parse(test::readFile(dir / "session.json"));
    EXPECT_EQ(manifest.size(), 12u);
    EXPECT_FALSE(manifest.at("build").get<std::string>().empty());
    EXPECT_EQ(manifest.at("savedAt"), kStamp);
    EXPECT_EQ(manifest.at("sampleRate"), kArchiverRate);
    EXPECT_EQ(manifest.at("length"), 400);
    EXPECT_EQ(manifest.at("loopIn"), 100);
    // The loop end is stored as it was set, even though it lies beyond the 400 frames of the
    // files.
    EXPECT_EQ(manifest.at("loopOut"), 500);
    EXPECT_EQ(manifest.at("loopActive"), true);
    EXPECT_EQ(manifest.at("divisions"), 8);
    EXPECT_EQ(manifest.at("playVol"), 0.5);
    EXPECT_EQ(manifest.at("mix"), std::string(kStamp) + " MIX.wav");
    EXPECT_EQ(manifest.at("note"),
              "Stems are the raw tapes; the MIX sums current sides with track volume/pan/mute and "
              "master volume (ref windows and per-cell sides are playback-time and not baked in).");
    // Track numbers count from 1 and sides from 0. The side that is playing comes first, which
    // puts T2B before T2A, and volume, pan and mute are repeated for both sides of a track.
    const auto stemObject = [](const char* name, int track, int side, bool current, float volume,
                               float pan, bool muted) {
        return nlohmann::json{{"name", name},       {"track", track},   {"side", side},
                              {"current", current}, {"volume", volume}, {"pan", pan},
                              {"muted", muted}};
    };
    EXPECT_EQ(manifest.at("stems"),
              nlohmann::json::array({stemObject("T1A", 1, 0, true, 1.0f, 0.5f, false),
                                     stemObject("T2B", 2, 1, true, 0.5f, -1.0f, false),
                                     stemObject("T2A", 2, 0, false, 0.5f, -1.0f, false),
                                     stemObject("T3A", 3, 0, true, 1.0f, 0.0f, true)}));
    // Pretty-printed with the keys in order.
    const std::string text = test::readFile(dir / "session.json");
    // Keys are in alphabetical order, and an indent of two spaces marks the top level.
    EXPECT_LT(text.find("\"build\""), text.find("\"divisions\""));
    EXPECT_NE(text.find("\n  \"length\": 400"), std::string::npos) << text;

    // The looper starts anew and the library sees the new folder.
    EXPECT_EQ(transport.trackCount, 1);
    // Track 1 keeps a tape, now empty, while slot 1 has none at all.
    EXPECT_EQ(slots.tape(0)->writeEnd(), 0);
    EXPECT_EQ(slots.tape(1), nullptr);
    EXPECT_EQ(rescans, 1);
    EXPECT_FALSE(actions.tapesHeld());

    // The success message stays for exactly 3000 ms: one millisecond earlier it is still there.
    queue.advance(2999ms);
    EXPECT_TRUE(std::holds_alternative<Archiver::Saved>(archiver.phase()));
    queue.advance(1ms);
    EXPECT_EQ(archiver.phase(), Archiver::Phase(Archiver::Idle{}));
}

TEST_F(SessionArchiverTest, NothingRecordedStopsTheTransportAndLeavesTheTapes) {
    // Sound on the tape without a recorded end counts as nothing recorded.
    auto tape = record(0, 10, 0.5f, 0.5f);
    // The recorded end alone decides whether a slot counts. The ten frames of sound stay on the
    // tape but are no longer part of a take.
    tape->setWriteEnd(0);
    record(kArchiverSideB, 0, 0.5f, 0.5f);
    transport.isPlaying = transport.isRecording = true;

    archiver.saveAndStartNew(actions);

    EXPECT_EQ(archiver.phase(), failed(Archiver::kNothingRecorded));
    EXPECT_FALSE(transport.isPlaying || transport.isRecording);
    // Samples are interleaved, so index 18 is the left channel of frame 9, the last one recorded.
    // It shows that the sound was not wiped.
    EXPECT_EQ(tape->sample(18), 0.5f);
    EXPECT_FALSE(actions.tapesHeld());
    EXPECT_FALSE(fs::exists(base));
    // This message lasts 2500 ms, shorter than the one for a finished save.
    queue.advance(2499ms);
    EXPECT_EQ(archiver.phase(), failed(Archiver::kNothingRecorded));
    queue.advance(1ms);
    EXPECT_EQ(archiver.phase(), Archiver::Phase(Archiver::Idle{}));
    EXPECT_EQ(rescans, 0);
}

TEST_F(SessionArchiverTest, SavesOfTheSameMinuteGetTheNextFreeNumeral) {
    fs::create_directories(base);
    // A plain file blocks a name just as a folder does. The first save takes the bare name, the
    // second takes (2), and the third has to skip (3) and take (4).
    test::writeFile(base / (std::string("Session ") + kStamp + " (3)"),
                    "a file takes the name too");
    const std::string expected[] = {"", " (2)", " (4)"};
    for (const auto& suffix : expected) {
        SCOPED_TRACE(suffix);
        // A successful save empties the looper, so each round needs a new take to have something
        // to archive.
        record(0, 100, 0.5f, 0.5f);
        saveAndFinish();
        const std::string name = std::string("Session ") + kStamp + suffix;
        EXPECT_TRUE(fs::is_directory(base / name));
        std::string capitals = "SESSION " + std::string(kStamp) + suffix;
        EXPECT_EQ(archiver.phase(), Archiver::Phase(Archiver::Saved{capitals}));
    }
    EXPECT_EQ(rescans, 3);
}

TEST_F(SessionArchiverTest, FilesAre16BitUnlessTheConfigurationSaysOtherwise) {
    record(0, 100, 0.5f, 0.5f);
    saveAndFinish();
    const std::string mix = test::readFile(base / (std::string("Session ") + kStamp) /
                                           (std::string(kStamp) + " MIX.wav"));
    // Guards the two header bytes read below. In a WAV header that starts with its format chunk,
    // byte 20 begins the format code and byte 34 the bits per sample, both little-endian.
    ASSERT_GT(mix.size(), 36u);
    EXPECT_EQ(mix[20], 1) << "integer PCM";
    EXPECT_EQ(mix[34], 16) << "bits per sample";
}

TEST_F(SessionArchiverTest, AFolderThatCannotBeMadeFailsAndKeepsTheLooper) {
    test::writeFile(folder_ / "file", "");
    // A folder below a regular file cannot be created, whatever rights the user running the test
    // has.
    archiver.dirOverride = folder_ / "file" / "below";
    auto tape = record(0, 100, 0.5f, 0.5f);
    record(1, 100, 0.5f, 0.5f);
    transport.trackCount = 2;

    saveAndFinish();

    EXPECT_EQ(archiver.phase(), failed(Archiver::kSaveFailed));
    EXPECT_EQ(transport.trackCount, 2);
    EXPECT_EQ(tape->writeEnd(), 100);
    EXPECT_NE(slots.tape(1), nullptr);
    EXPECT_EQ(rescans, 0);
    // Recording works again once the export has ended.
    EXPECT_FALSE(actions.tapesHeld());
    actions.recToggle();
    EXPECT_TRUE(transport.isRecording);
    // The failure of a save is shown for 5000 ms, twice as long as the message that nothing was
    // recorded.
    queue.advance(4999ms);
    EXPECT_EQ(archiver.phase(), failed(Archiver::kSaveFailed));
    queue.advance(1ms);
    EXPECT_EQ(archiver.phase(), Archiver::Phase(Archiver::Idle{}));
}

TEST_F(SessionArchiverTest, AFileTheExporterCannotWriteFailsTheArchive) {
    record(0, 100, 0.5f, 0.5f);
    // A rate no WAV file can carry: the export of this stem fails.
    auto unwritable = std::make_shared<TapeBuffer>(5e9, 100.5 / 5e9);
    unwritable->setWriteEnd(100);
    slots.install(1, unwritable);
    transport.trackCount = 2;

    saveAndFinish();

    EXPECT_EQ(archiver.phase(), failed(Archiver::kSaveFailed));
    EXPECT_EQ(transport.trackCount, 2);
    EXPECT_EQ(slots.tape(0)->writeEnd(), 100);
    // What was written before the failure stays.
    EXPECT_EQ(entries(base / (std::string("Session ") + kStamp)),
              (std::set<std::string>{std::string(kStamp) + " MIX.wav",
                                     std::string(kStamp) + " T1A.wav"}));
}

TEST_F(SessionArchiverTest, DuringTheExportRecordingIsRefusedAndASecondRequestDoesNothing) {
    auto tape = record(0, 100, 0.5f, 0.25f);

    archiver.saveAndStartNew(actions);
    // Both calls arrive while the export still needs the tapes. Recording does not start, and the
    // clear leaves the recorded end at 100 for now.
    actions.recToggle();
    actions.clear();
    EXPECT_FALSE(transport.isRecording);
    EXPECT_EQ(tape->writeEnd(), 100);
    {
        std::lock_guard lock(transport);
        // An accepted request stops the transport, so playback that goes on shows that the second
        // one was ignored.
        transport.isPlaying = true;
    }
    archiver.saveAndStartNew(actions);
    EXPECT_TRUE(transport.isPlaying) << "a second request takes no job";
    finishExport();

    EXPECT_EQ(entries(base), (std::set<std::string>{std::string("Session ") + kStamp}));
    // The take that the clear erased is in the archive.
    const Decoded stem(base / (std::string("Session ") + kStamp) /
                       (std::string(kStamp) + " T1A.wav"));
    ASSERT_EQ(stem.frames(), 100);
    // The files are 16-bit here, with steps of about 0.00003, so the levels are compared with a
    // tolerance of 0.0001.
    EXPECT_NEAR(stem.at(99).left, 0.5f, 1e-4f);
    EXPECT_NEAR(stem.at(99).right, 0.25f, 1e-4f);
    EXPECT_EQ(tape->writeEnd(), 0);
    actions.recToggle();
    EXPECT_TRUE(transport.isRecording);
}

TEST_F(SessionArchiverTest, DuringASessionOperationNothingIsArchivedOrHeld) {
    auto tape = record(0, 100, 0.5f, 0.25f);
    transport.isPlaying = true;
    // While this flag is set a request is dropped without a message: the phase stays idle, and
    // even the transport is not stopped.
    transport.sessionOperation = true;

    archiver.saveAndStartNew(actions);

    EXPECT_EQ(archiver.phase(), Archiver::Phase(Archiver::Idle{}));
    EXPECT_FALSE(actions.tapesHeld());
    EXPECT_TRUE(transport.isPlaying);
    EXPECT_EQ(tape->writeEnd(), 100);
    EXPECT_FALSE(fs::exists(base));
}

TEST_F(SessionArchiverTest, ANewerPhaseCancelsAnOlderReturnToIdle) {
    archiver.saveAndStartNew(actions); // nothing recorded: shown until 2.5 s
    queue.advance(2s);
    record(0, 100, 0.5f, 0.5f);
    saveAndFinish(); // saved at 2 s: shown until 5 s

    // This passes 2.5 s, when the first message was due to end. A return to idle left over from it
    // would wipe the newer message here.
    queue.advance(2999ms);
    EXPECT_TRUE(std::holds_alternative<Archiver::Saved>(archiver.phase()));
    queue.advance(1ms);
    EXPECT_EQ(archiver.phase(), Archiver::Phase(Archiver::Idle{}));
}

TEST_F(SessionArchiverTest, TheLibraryFolderIsInTheCloudDriveWhenItExistsElseInMusic) {
    test::TempDir home;
    test::ScopedEnv homeEnv("HOME", home.path().string());
    // Without the override the archiver uses sessionsDir(), which follows HOME. The variable
    // points into a temporary folder so that the user's own files are not touched.
    archiver.dirOverride.reset();
    EXPECT_EQ(Archiver::sessionsDir(), home / "Music/Korvalin/Sessions");
    // Asking for the path creates nothing; the folders above the session appear only with a save.
    EXPECT_FALSE(fs::exists(home / "Music"));

    record(0, 100, 0.5f, 0.5f);
    saveAndFinish();
    EXPECT_TRUE(
        fs::is_directory(home / "Music/Korvalin/Sessions" / (std::string("Session ") + kStamp)));

    const fs::path cloudDrive = home / "Library/Mobile Documents/com~apple~CloudDocs";
    // The cloud folder is looked for at each call, so the answer changes as soon as it exists. The
    // korvalin folder inside it is not needed for that.
    fs::create_directories(cloudDrive);
    EXPECT_EQ(Archiver::sessionsDir(), cloudDrive / "korvalin/sessions");
    EXPECT_FALSE(fs::exists(cloudDrive / "korvalin"));
}

} // namespace
} // namespace kr
