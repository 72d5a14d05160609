/*
 * Checks how Actions brings audio files onto tapes and writes tapes back out, alone or as a
 * session folder. Imports run at once, and the tests read the printed line, the tape, the loop and
 * the tracks straight afterwards. Exports first ask a panel, which ScriptedPanels answers when the
 * test says so, then work in the background while the tapes are held, and report through the
 * test's main queue. finishExports() therefore has to run before written files are read. Samples
 * follow a ramp, or a constant per track, so that each value tells where it came from.
 */
#include "Platform/Queues/ManualMainQueue.h"
#include "State/Actions.h"
#include "State/FilePanels.h"
#include "State/KorvalinConfig.h"
#include "support/AudioFileFixtures.h"
#include "support/ConstantTape.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WAVFile.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kRate = 48000;
constexpr int64_t kMinute = 60 * 48000;
constexpr int64_t kTape = 5 * 48000;
constexpr int64_t kTwoSeconds = 96000;
// Added to a track's index, this gives the slot of its side B tape. Side A uses the index itself.
constexpr int64_t kSideB = TapeSlots::kSlotCapacity;

// Left frame / 32768 (wrapping), right its negation: where each frame came from.
float rampLeft(int64_t frame) {
    // The values are multiples of 1/32768 below 1, which float holds exactly, so the tests can
    // compare samples and their sums with ==. Frame 40000 gives 7232 / 32768, for example.
    return float(frame % 32768) / 32768.0f;
}

// Frames first ... last − 1 of the tape all hold (left, right).
::testing::AssertionResult holds(const TapeBuffer& tape, int64_t first, int64_t last, float left,
                                 float right) {
    // Stops at the first frame that differs and names it, so a bad tape gives one message instead
    // of thousands. An empty range succeeds.
    for (int64_t f = first; f < last; ++f)
        if (tape.sample(2 * f) != left || tape.sample(2 * f + 1) != right)
            return ::testing::AssertionFailure()
                   << "frame " << f << " holds (" << tape.sample(2 * f) << ", "
                   << tape.sample(2 * f + 1) << ")";
    return ::testing::AssertionSuccess();
}

// Panels that remember what was asked and answer when the test says so.
class ScriptedPanels final : public FilePanels {
public:
    void saveWAVFile(const std::string& suggestedName, Completion done) override {
        // What was asked is kept in order, and one completion is kept for the answer. A second
        // request before the answer would replace the first completion.
        asked.push_back(suggestedName);
        pending = std::move(done);
    }
    void chooseFolder(const std::string& message, Completion done) override {
        asked.push_back(message);
        pending = std::move(done);
    }
    void chooseFile(Completion done) override {
        asked.push_back("file");
        pending = std::move(done);
    }
    void answer(std::optional<fs::path> path) {
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_TRUE(pending) << "no panel is open";
        // Taken out and cleared before it is called, because the completion may open another
        // panel, whose own completion must not be wiped afterwards.
        auto done = std::move(pending);
        pending = nullptr;
        done(std::move(path));
    }

    std::vector<std::string> asked;
    Completion pending;
};

// A looper without an engine whose first track has a tape, scripted panels and
// the main queue of the test. Each test has a fresh configuration folder.
class ActionsImportExportTest : public testing::Test {
protected:
    explicit ActionsImportExportTest(int64_t tapeLength = kTape)
        : transport(tapeLength, kRate), length(tapeLength) {
        // From here on, main queue work waits in `queue` until a test calls runDue(), so a test
        // decides when an export's report arrives.
        MainQueue::install(&queue);
        actions.attach({.filePanels = &panels});
        installSilent(0, length);
    }
    // Runs before the members are destroyed, so the global queue pointer never refers to a dead
    // object.
    ~ActionsImportExportTest() override { MainQueue::install(nullptr); }

    // A two-second float WAV at the transport's rate holding the ramp.
    fs::path rampFile(const std::string& name, int64_t frames = kTwoSeconds) {
        const fs::path path = folder_ / name;
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(test::writeAudioFile(path, test::kFloatWAV, int(kRate), 2, test::ramp(frames)));
        return path;
    }

    std::shared_ptr<TapeBuffer> tape(int64_t slot) { return slots.tape(slot); }

    // A silent tape of `frames` frames in the slot.
    void installSilent(int64_t slot, int64_t frames) {
        slots.install(slot, std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{frames}));
    }

    // The slot's tape holds (value, −value) throughout, recorded to `recorded`.
    void recordAll(int64_t slot, int64_t recorded, float value) {
        // The whole length is filled first and the write end is set afterwards. With `recorded`
        // below the length, a test can tell the recorded extent from what the samples hold.
        test::recordConstant(slots, transport, slot, length, value, -value);
        tape(slot)->setWriteEnd(recorded);
    }

    void setLoop(int64_t in, int64_t out, bool active) {
        transport.loopIn = in;
        transport.loopOut = out;
        transport.loopActive = active;
    }

    // Called when the controller already exists, and more than once in the watch folder test, so
    // it relies on the configuration being read for each export. Float output lets the tests
    // compare exported samples exactly, which 16-bit rounding could spoil.
    void use32BitFloat(std::optional<std::string> watchFolder = std::nullopt) {
        KorvalinConfig config;
        config.export16Bit = false;
        config.exportWatchFolder = std::move(watchFolder);
        config.save(folder_.path());
    }

    // Runs the main queue until every export has reported back.
    void finishExports() {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        // The hold ends once the export has reported back, and the report needs this thread to run
        // the queue. Merely sleeping here would wait for ever, hence also the time limit.
        while (actions.tapesHeld()) {
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "an export never reported back";
            queue.runDue();
            std::this_thread::sleep_for(1ms);
        }
        // Runs whatever was queued around the moment the hold was released, so the printed output
        // is complete when the caller reads it.
        queue.runDue();
    }

    test::TempDir folder_;
    ManualMainQueue queue;
    ScriptedPanels panels;
    TransportState transport;
    const int64_t length;
    TapeSlots slots;
    // Declared last, so the folder, panels, transport and slots exist before it and are still
    // there when it is destroyed.
    Actions actions{transport, slots, TapeSlots::kSlotCapacity, folder_.path()};
};

class MinuteTapeTest : public ActionsImportExportTest {
protected:
    MinuteTapeTest() : ActionsImportExportTest(kMinute) {}
};

TEST_F(MinuteTapeTest, ImportReplacesTheActiveTapeAndAddsASelectedTrackBelow) {
    struct Case {
        const char* name;
        int64_t loopIn, loopOut;
        bool loopActive;
        int64_t wantIn, wantOut;
    };
    // A loop over the whole tape counts as not placed by the user, whether it is on or off. Only a
    // shorter one survives the import.
    const Case cases[] = {
        {"loop off: the file becomes the loop", 0, kMinute, false, 0, kTwoSeconds},
        {"a loop over the whole tape: the file becomes the loop", 0, kMinute, true, 0, kTwoSeconds},
        {"a loop placed by the user stays", 24000, 48000, true, 24000, 48000},
    };
    const fs::path file = rampFile("two seconds.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An import adds a track and selects it, so each case puts back the first track, the track
        // count and the loop. The 0.5 on the tape lets leftovers of the old recording show.
        recordAll(0, kMinute, 0.5f);
        // Removes the tape that the previous case added, so finding one there later proves that
        // this import made it.
        slots.install(1, nullptr);
        transport.trackCount = 1;
        transport.activeTrack = 0;
        setLoop(c.loopIn, c.loopOut, c.loopActive);

        testing::internal::CaptureStdout();
        actions.importFile(file);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Imported 96000 samples from two seconds.wav\n");

        const auto imported = tape(0);
        for (int64_t f = 0; f < kTwoSeconds; ++f) {
            ASSERT_EQ(imported->sample(2 * f), rampLeft(f)) << f;
            ASSERT_EQ(imported->sample(2 * f + 1), -rampLeft(f)) << f;
        }
        // Past the file's end the tape must be silent: an import replaces the whole recording and
        // not just the part that the file covers.
        EXPECT_TRUE(holds(*imported, kTwoSeconds, kMinute, 0, 0));
        EXPECT_EQ(imported->writeEnd(), kTwoSeconds);
        EXPECT_EQ(transport.loopIn, c.wantIn);
        EXPECT_EQ(transport.loopOut, c.wantOut);
        // The loop is on afterwards even where it was off before.
        EXPECT_TRUE(transport.loopActive);
        EXPECT_EQ(transport.trackCount, 2);
        EXPECT_EQ(transport.activeTrack, 1);
        ASSERT_TRUE(tape(1));
        // The new track is empty and selected, ready for the next recording or file.
        EXPECT_EQ(tape(1)->writeEnd(), 0);
    }
}

TEST_F(ActionsImportExportTest, AFileLongerThanTheTapeFillsItAndBecomesTheWholeLoop) {
    const int64_t second = 48000;
    installSilent(0, second);
    // A second transport, as long as the one-second tape. It shares the slots, so the import below
    // still writes to the tape in slot 0.
    TransportState shortTransport{second, kRate};
    Actions shortActions{shortTransport, slots, TapeSlots::kSlotCapacity};

    testing::internal::CaptureStdout();
    shortActions.importFile(rampFile("long.wav"));
    const std::string line = testing::internal::GetCapturedStdout();

    // One tape length is decoded; its margin may let a few frames more through.
    EXPECT_TRUE(std::regex_match(line, std::regex("Imported 480[0-9]{2} samples from long.wav\n")))
        << line;
    // However many frames were decoded, the write end stops at the tape's length.
    EXPECT_EQ(tape(0)->writeEnd(), second);
    // The last frame holds the file's own frame 47999, 15231 / 32768, so the tape is filled to its
    // end.
    EXPECT_EQ(tape(0)->sample(2 * (second - 1)), rampLeft(second - 1));
    EXPECT_EQ(shortTransport.loopIn, 0);
    EXPECT_EQ(shortTransport.loopOut, second);
    EXPECT_TRUE(shortTransport.loopActive);
}

TEST_F(ActionsImportExportTest, LayeringSumsOntoTheRecordingWithoutAddingATrack) {
    recordAll(0, 200000, 0.25f);
    setLoop(24000, 48000, true);

    testing::internal::CaptureStdout();
    actions.importFileLayered(rampFile("layer.wav"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Layered 96000 samples from layer.wav\n");

    const auto layered = tape(0);
    for (int64_t f = 0; f < kTwoSeconds; ++f) {
        // The sum is stored without clipping: at frame 32767 the left channel reaches almost 1.25.
        ASSERT_EQ(layered->sample(2 * f), 0.25f + rampLeft(f)) << f;
        ASSERT_EQ(layered->sample(2 * f + 1), -0.25f - rampLeft(f)) << f;
    }
    EXPECT_TRUE(holds(*layered, kTwoSeconds, length, 0.25f, -0.25f));
    // The write end is the further of the two. The recording ended at 200000 and the file at
    // 96000, so it does not move back.
    EXPECT_EQ(layered->writeEnd(), 200000);
    EXPECT_EQ(transport.trackCount, 1);
    // A loop placed by the user stays when layering too.
    EXPECT_EQ(transport.loopIn, 24000);
    EXPECT_EQ(transport.loopOut, 48000);

    // Onto an empty tape the recording grows to the file's end and the loop follows.
    installSilent(0, length);
    setLoop(0, length, false);
    testing::internal::CaptureStdout();
    actions.importFileLayered(rampFile("layer.wav"));
    testing::internal::GetCapturedStdout();
    // With nothing recorded the file's end wins, and the loop, which spanned the whole tape,
    // shrinks to 0 to 96000.
    EXPECT_EQ(tape(0)->writeEnd(), kTwoSeconds);
    EXPECT_EQ(transport.loopOut, kTwoSeconds);
}

TEST_F(ActionsImportExportTest, SeveralFilesLandOnConsecutiveTracksOrSumOnTheActiveOne) {
    // Three different lengths, so the write end of a track tells which file landed there.
    const std::vector<fs::path> files = {rampFile("a.wav", 1000), rampFile("b.wav", 2000),
                                         rampFile("c.wav", 3000)};
    testing::internal::CaptureStdout();
    actions.importFiles(files);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Imported 1000 samples from a.wav\n"
                                                      "Imported 2000 samples from b.wav\n"
                                                      "Imported 3000 samples from c.wav\n");
    // Each import selects the track it adds, and the next file goes there. Three files make four
    // tracks, the last of them empty and active.
    EXPECT_EQ(transport.trackCount, 4);
    EXPECT_EQ(transport.activeTrack, 3);
    for (int64_t track = 0; track < 4; ++track)
        EXPECT_EQ(tape(track)->writeEnd(), track < 3 ? 1000 * (track + 1) : 0) << track;

    installSilent(0, length);
    transport.activeTrack = 0;
    testing::internal::CaptureStdout();
    actions.importFilesLayered(files);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Layered 1000 samples from a.wav\n"
                                                      "Layered 2000 samples from b.wav\n"
                                                      "Layered 3000 samples from c.wav\n");
    EXPECT_EQ(transport.trackCount, 4);
    EXPECT_EQ(tape(0)->writeEnd(), 3000);
    // All three files cover frame 500, so it holds three times the ramp. At 1500 the first file
    // has ended and two remain, and at 2500 just the longest is left.
    EXPECT_EQ(tape(0)->sample(2 * 500), 3 * rampLeft(500));
    EXPECT_EQ(tape(0)->sample(2 * 1500), 2 * rampLeft(1500));
    EXPECT_EQ(tape(0)->sample(2 * 2500), rampLeft(2500));
}

TEST_F(ActionsImportExportTest, AFileThatDoesNotDecodeIsNamedAndChangesNothing) {
    std::string whole = test::readFile(rampFile("whole.wav", 1000));
    // A float WAV cut off inside its header.
    test::writeFile(folder_ / "truncated.wav", whole.substr(0, 80));
    test::writeFile(folder_ / "corrupt.flac", std::string(4096, '\x5a'));
    test::writeFile(folder_ / "empty.wav", "");
    // A well-formed file without a single frame. It can be read, so it gets a message of its own
    // instead of the one for unreadable files.
    ASSERT_TRUE(test::writeAudioFile(folder_ / "no frames.wav", test::kPCM16WAV, 48000, 2, {}));
    struct Case {
        const char* name;
        const char* description; // a pattern
    };
    const Case cases[] = {
        {"truncated.wav", "CAN'T READ FILE — .+"}, {"corrupt.flac", "CAN'T READ FILE — .+"},
        {"empty.wav", "CAN'T READ FILE — .+"},     {"missing.wav", "CAN'T READ FILE — .+"},
        {"no frames.wav", "FILE HAS NO AUDIO"},
    };
    // Recording and loop differ from their defaults, so a reset would show as clearly as an
    // import. They are set once for all cases, since no case may change them.
    recordAll(0, 5000, 0.25f);
    setLoop(100, 900, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool layered : {false, true}) {
            testing::internal::CaptureStdout();
            if (layered)
                actions.importFileLayered(folder_ / c.name);
            else
                actions.importFile(folder_ / c.name);
            const std::string line = testing::internal::GetCapturedStdout();
            // The whole line must match: the file's name, then the description. For unreadable
            // files any reason will do, as long as there is one.
            EXPECT_TRUE(std::regex_match(
                line, std::regex(std::string("Import: ") + c.name + ": (" + c.description + ")\n")))
                << line;
            EXPECT_TRUE(holds(*tape(0), 0, length, 0.25f, -0.25f));
            EXPECT_EQ(tape(0)->writeEnd(), 5000);
            EXPECT_EQ(transport.loopIn, 100);
            EXPECT_EQ(transport.loopOut, 900);
            EXPECT_EQ(transport.trackCount, 1);
        }
    }
}

TEST_F(ActionsImportExportTest, ImportsAreRefusedWhileTheTapesAreHeld) {
    const fs::path file = rampFile("two.wav");
    // Lives until the end of the test, so all four kinds of import below meet held tapes.
    const TapeHold hold = actions.holdTapes();
    testing::internal::CaptureStdout();
    actions.importFile(file);
    actions.importFileLayered(file);
    actions.importFiles({file, file});
    actions.importFilesLayered({file});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tape(0)->writeEnd(), 0);
    EXPECT_EQ(transport.trackCount, 1);
    // A successful import would have switched the loop on, so this shows that the loop was not
    // touched either.
    EXPECT_FALSE(transport.loopActive);
}

TEST_F(ActionsImportExportTest, AMissingActiveTapeIsLeftAloneButATrackIsStillAdded) {
    transport.trackSide.store(0, 1); // side B of track 1 has no tape
    testing::internal::CaptureStdout();
    actions.importFile(rampFile("two.wav"));
    // The file is decoded and reported as usual even though there is no tape to put it on.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Imported 96000 samples from two.wav\n");
    // Side A has a tape but is not the selected side, so the audio must not end up there instead.
    EXPECT_EQ(tape(0)->writeEnd(), 0);
    EXPECT_FALSE(transport.loopActive);
    EXPECT_EQ(transport.trackCount, 2);
}

TEST_F(ActionsImportExportTest, TapeExportWritesTheLoopOrTheWholeTapeInTheBackground) {
    use32BitFloat();
    auto recorded = std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{length});
    for (int64_t f = 0; f < length; ++f) {
        recorded->setSample(2 * f, rampLeft(f) * 0.5f);
        recorded->setSample(2 * f + 1, -rampLeft(f) * 0.5f);
    }
    // The ramp goes on side B while side A stays silent, so an export that ignored the selected
    // side would write silence.
    slots.install(kSideB, recorded);
    transport.trackSide.store(0, 1);
    struct Case {
        const char* name;
        bool loopActive;
        int64_t first, frames;
    };
    // The loop from 48000 to 144000 gives 96000 frames starting at 48000. With the loop off its
    // bounds stay set but must be ignored.
    const Case cases[] = {{"loop", true, 48000, 96000}, {"whole tape", false, 0, length}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setLoop(48000, 144000, c.loopActive);
        actions.exportToFile();
        ASSERT_EQ(panels.asked.size(), 1u);
        EXPECT_TRUE(
            std::regex_match(panels.asked[0], std::regex(R"(Korvalin-\d{4}-\d\d-\d\d_\d{6}\.wav)")))
            << panels.asked[0];
        panels.asked.clear();

        const fs::path out = folder_ / (std::string(c.name) + ".wav");
        // Capturing starts before the answer, because it is the answer that sets the export going.
        testing::internal::CaptureStdout();
        panels.answer(out);
        // The hold is taken within the answer itself, so imports are refused from the moment the
        // export begins.
        EXPECT_TRUE(actions.tapesHeld());
        finishExports();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exported " + std::to_string(c.frames) +
                                                              " samples (32-bit float) to " +
                                                              out.filename().string() + "\n");

        const test::WAVFile wav = test::parseWAV(test::readFile(out));
        ASSERT_EQ(wav.frames(), c.frames);
        // Start, middle and end together show a shifted or shortened region. In the loop case the
        // first sample must come from tape frame 48000, which is 15232 / 32768 halved.
        for (const int64_t i : {int64_t{0}, int64_t{1}, c.frames / 2, c.frames - 1}) {
            // Below the soft clip's knee the samples pass unchanged.
            EXPECT_EQ(wav.sample(2 * i), rampLeft(c.first + i) * 0.5f) << i;
            EXPECT_EQ(wav.sample(2 * i + 1), -rampLeft(c.first + i) * 0.5f) << i;
        }
    }
}

TEST_F(ActionsImportExportTest, TapeExportAsksNothingWithoutATapeOrARegionAndACancelWritesNothing) {
    // Nothing to write: no panel.
    transport.trackSide.store(0, 1);
    actions.exportToFile();
    transport.trackSide.store(0, 0);
    // Here the tape exists, but the active loop starts and ends at frame 500 and so holds no
    // frames.
    setLoop(500, 500, true);
    actions.exportToFile();
    EXPECT_TRUE(panels.asked.empty());

    // Now there is something to export and a panel does open. An answer without a path is a
    // cancel: no hold is taken and nothing is queued.
    setLoop(0, length, false);
    actions.exportToFile();
    panels.answer(std::nullopt);
    EXPECT_FALSE(actions.tapesHeld());
    EXPECT_EQ(queue.pending(), 0u);
}

TEST_F(ActionsImportExportTest, SessionExportWritesEveryTrackWithATapeAndListsThemAll) {
    use32BitFloat();
    // Track 1 on side A, track 2 on side B without a tape there, track 3 on side B.
    recordAll(0, 1000, 0.25f);
    // Track 2 has a tape on side A, but side B is selected for it below. This tape must not be
    // written in its place.
    recordAll(1, 1000, 0.5f);
    recordAll(kSideB + 2, 1000, 0.125f);
    transport.trackCount = 3;
    transport.trackSide.store(1, 1);
    transport.trackSide.store(2, 1);
    // Playback volume is applied to the exported files: 0.25 on track 1 comes out as 0.125, and
    // 0.125 on track 3 as 0.0625.
    transport.playVol = 0.5f;
    transport.loopDivisions = 4;
    setLoop(48000, 144000, true);

    actions.exportSession();
    ASSERT_EQ(panels.asked, std::vector<std::string>{"Choose a folder to export the session into"});
    const fs::path chosen = folder_ / "Exports";
    fs::create_directory(chosen);
    testing::internal::CaptureStdout();
    panels.answer(chosen);
    EXPECT_TRUE(actions.tapesHeld());
    finishExports();
    const std::string printed = testing::internal::GetCapturedStdout();

    // The export creates one folder of its own inside the chosen one, named by date and time.
    ASSERT_EQ(std::distance(fs::directory_iterator(chosen), fs::directory_iterator()), 1);
    const fs::path dir = fs::directory_iterator(chosen)->path();
    const std::string name = dir.filename().string();
    ASSERT_TRUE(std::regex_match(name, std::regex(R"(Korvalin-\d{4}-\d\d-\d\d_\d{6})"))) << name;
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"session.json", "track1.wav", "track3.wav"}));
    // The count in the message is that of the tracks, not of the files written, of which there are
    // two.
    EXPECT_NE(printed.find("Session exported: " + dir.string() + " (3 tracks)\n"),
              std::string::npos)
        << printed;

    for (const auto& [file, value] : {std::pair{"track1.wav", 0.125f}, {"track3.wav", 0.0625f}}) {
        SCOPED_TRACE(file);
        const test::WAVFile wav = test::parseWAV(test::readFile(dir / file));
        // The length follows the loop, 144000 - 48000, although the recordings end at frame 1000.
        // All files of a session thus start and end together.
        EXPECT_EQ(wav.frames(), 96000);
        EXPECT_EQ(wav.sample(0), value);
        EXPECT_EQ(wav.sample(1), -value);
    }

    const auto manifest = nlohmann::json::parse(test::readFile(dir / "session.json"));
    // Track 2 is listed with a file name although no such file was written. A reader of the
    // manifest must allow for that.
    const nlohmann::json tracks = {
        {{"name", "T1"}, {"file", "track1.wav"}, {"side", 0}},
        {{"name", "T2"}, {"file", "track2.wav"}, {"side", 1}},
        {{"name", "T3"}, {"file", "track3.wav"}, {"side", 1}},
    };
    // The checks below name each of these keys, so a key added to the manifest fails here until
    // the test covers it.
    EXPECT_EQ(manifest.size(), 14u);
    EXPECT_FALSE(manifest.at("build").get<std::string>().empty());
    // The same timestamp as in the folder's name, so the two cannot differ by a second.
    EXPECT_EQ(manifest.at("exportedAt"), name.substr(std::string("Korvalin-").size()));
    EXPECT_EQ(manifest.at("sampleRate"), kRate);
    EXPECT_EQ(manifest.at("loopIn"), 48000);
    EXPECT_EQ(manifest.at("loopOut"), 144000);
    EXPECT_EQ(manifest.at("loopActive"), true);
    EXPECT_EQ(manifest.at("exportStart"), 48000);
    EXPECT_EQ(manifest.at("exportLength"), 96000);
    // The loop lasts two seconds and is taken as 4 beats: 4 / 2 * 60 = 120.
    EXPECT_EQ(manifest.at("bpm"), 120.0);
    EXPECT_EQ(manifest.at("beats"), 4);
    EXPECT_EQ(manifest.at("bars"), 1);
    EXPECT_EQ(manifest.at("divisions"), 4);
    EXPECT_EQ(manifest.at("playVol"), 0.5);
    EXPECT_EQ(manifest.at("tracks"), tracks);
}

TEST_F(ActionsImportExportTest, SessionExportIsCopiedIntoTheWatchFolderWithTheHomeExpanded) {
    const test::TempDir home;
    // Points the home folder at a temporary one, so that ~ expands to a place the test can inspect
    // and the user's own folder stays untouched.
    const test::ScopedEnv homeEnv("HOME", home.path().string());
    fs::create_directory(home / "Exports");

    for (const char* watch : {"", "~/Exports"}) {
        SCOPED_TRACE(watch);
        // Saved anew between two exports by the same controller, which shows that a changed
        // setting counts from the next export on.
        use32BitFloat(watch);
        actions.exportSession();
        const bool copies = *watch != '\0';
        const fs::path chosen = folder_ / (copies ? "Watched" : "Unwatched");
        fs::create_directory(chosen);
        testing::internal::CaptureStdout();
        panels.answer(chosen);
        finishExports();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fs::is_empty(home / "Exports"), !copies);
        if (copies) {
            const fs::path copy = fs::directory_iterator(home / "Exports")->path();
            // The copy has the same folder name as the session in the chosen folder, which must
            // still be there: it is copied and not moved.
            EXPECT_TRUE(fs::exists(chosen / copy.filename()));
            EXPECT_TRUE(fs::exists(copy / "track1.wav"));
            EXPECT_TRUE(fs::exists(copy / "session.json"));
        }
    }
}

TEST_F(ActionsImportExportTest, AFailedSessionExportSaysNothingAndReleasesTheTapes) {
    // An ordinary file stands where a folder is expected, so the session folder cannot be created
    // inside it.
    test::writeFile(folder_ / "not a folder", "");
    actions.exportSession();
    testing::internal::CaptureStdout();
    panels.answer(folder_ / "not a folder");
    finishExports();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Session exported"), std::string::npos) << printed;
    // Just the success line is missing. The failure itself is still printed.
    EXPECT_NE(printed.find("Export failed: "), std::string::npos) << printed;
    // The hold must end after a failure too, or later imports would go on being refused.
    EXPECT_FALSE(actions.tapesHeld());
}

TEST_F(ActionsImportExportTest, APanelAnsweredAfterTheControllerWentAwayDoesNothing) {
    // On the heap, so the test can destroy it while its panel is still open.
    auto gone =
        std::make_unique<Actions>(transport, slots, TapeSlots::kSlotCapacity, folder_.path());
    gone->attach({.filePanels = &panels});
    gone->exportSession();
    gone.reset();
    // The panels still keep the completion of the destroyed controller. Calling it must neither
    // touch that object nor start an export.
    panels.answer(folder_.path());
    EXPECT_EQ(queue.pending(), 0u);
    // The answer named this very folder, so a started session would appear in it as a second
    // entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1)
        << "only config.json";
}

} // namespace
} // namespace kr
