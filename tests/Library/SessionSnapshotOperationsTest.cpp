/*
 * Drives the store's whole snapshot operation (save, new session, restore) against a running
 * engine on virtual hardware. The store hands its background steps to a list instead of a thread,
 * and each call of step() runs one of them and then delivers its results on the main queue. A test
 * can therefore break a file or look at the looper between two steps, then let finish() run the
 * rest. The outcome is judged by the status text, the list, the current id, the transport flags
 * and the tapes. The rig, the job list and the main queue are shared by the store and the test, so
 * their order of construction matters.
 */
#include "Library/SessionSnapshots.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/Actions.h"
#include "State/FilePanels.h"
#include "State/SessionArchiver.h"
#include "State/SessionFolder.h"
#include "State/SessionPersistence.h"
#include "support/ConstantTape.h"
#include "support/EngineRig.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"
#include "support/TempDir.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Slot number of track 1's side B. Side A of the track with index t lies in slot t and its side B
// in slot kSideB + t, so kSideB + 1 is the second side of track 2.
constexpr int64_t kSideB = TapeSlots::kSlotCapacity;

// A running engine on virtual hardware with its controller, as start-up links
// them to the store. The test drives the output device's clock.
struct Rig {
    // The members below are initialised before this body runs, so the engine is fully built and
    // linked to its controller when it starts.
    Rig() { engine.start(); }

    TransportState& transport() { return *engine.transport(); }
    TapeSlots& slots() { return engine.tapeSlots(); }
    // One render cycle; false when the output is stopped.
    bool render() { return hardware.pull(256) > 0; }

    // Lays constant samples on the tape directly, without the engine's render, so a test knows
    // each recorded value in advance.
    void record(int64_t slot, int64_t frames, float left, float right) {
        test::recordConstant(slots(), transport(), slot, frames, left, right);
    }

    // The tape's samples as the raw tape file holds them.
    std::string tapeBytes(int64_t slot) {
        // The string is built from pointer and length, so zero bytes are kept, and it is a copy
        // that later recording or clearing can't change. It spans the whole buffer and not just
        // the recorded part.
        const auto tape = slots().tape(slot);
        return {reinterpret_cast<const char*>(tape->buffer()),
                static_cast<size_t>(tape->count()) * sizeof(float)};
    }

    void setFlags(bool playing, bool recording) {
        // The transport serves as its own lock. Both flags change under one hold, so code that
        // takes the lock can't see one of them new and the other old.
        std::lock_guard lock(transport());
        transport().isPlaying = playing;
        transport().isRecording = recording;
    }

    // The order of these members matters: the controller needs the folder's path and the engine,
    // and the engine comes from the hardware. They are destroyed in reverse, so the controller
    // goes first and the folder last.
    test::TempDir configFolder;
    test::EngineRig hardware;
    AudioEngine& engine = hardware.build();
    Actions actions{*engine.transport(), engine.tapeSlots(), engine.slotCapacity(),
                    configFolder.path()};
};

// What a looper holds of its takes: the track count, each track's side and
// every recorded tape side with its samples.
std::string takesOf(TransportState& transport, const TapeSlots& slots) {
    // The samples go in as raw bytes, so two equal texts mean bit-equal tapes. Volumes, pans and
    // the active track are not part of the comparison.
    std::string text = "tracks " + std::to_string(transport.trackCount);
    for (int64_t track = 0; track < transport.trackCount; ++track)
        text += " side " + std::to_string(transport.trackSide.load(track));
    // Goes through all the slots and not just those of the counted tracks, so a tape left behind
    // beyond the track count makes the texts differ.
    for (int64_t slot = 0; slot < TapeSlots::kSlotCount; ++slot) {
        const auto tape = slots.tape(slot);
        // An installed but empty tape counts the same as no tape. A cleared looper keeps its first
        // tape with a write end of 0, and that must not look like a take.
        if (!tape || tape->writeEnd() == 0) continue;
        text += "\nslot " + std::to_string(slot) + " to " + std::to_string(tape->writeEnd()) + ":";
        text.append(reinterpret_cast<const char*>(tape->buffer()),
                    static_cast<size_t>(tape->count()) * sizeof(float));
    }
    return text;
}

// Panels that answer the tape export's question at once with one file.
class AnsweringPanels final : public FilePanels {
public:
    explicit AnsweringPanels(fs::path file) : file_(std::move(file)) {}
    // The completion runs before this call returns, so an export gets its file without a turn of
    // the main queue. The two choosers below answer with no choice.
    void saveWAVFile(const std::string&, Completion done) override { done(file_); }
    void chooseFolder(const std::string&, Completion done) override { done(std::nullopt); }
    void chooseFile(Completion done) override { done(std::nullopt); }

private:
    fs::path file_;
};

// Makes a record only, with a new id on each call and no folder on disk. A test that needs the
// folder has to save one under folderOf().
SessionSnapshot listed(const std::string& name) {
    return {.id = UUID::random(),
            .name = name,
            .createdAt = 0,
            .duration = 1,
            .waveform = std::vector<float>(SessionSnapshot::kWaveformBins, 0.0f)};
}

// The three transport flags as one value, so that one comparison covers them all and a failure
// can't hide behind the first mismatch.
struct Flags {
    bool playing, recording, sessionOperation;
    bool operator==(const Flags&) const = default;
};

Flags flagsOf(TransportState& transport) {
    // Read under a single lock, so that the three values belong to the same moment.
    std::lock_guard lock(transport);
    return {transport.isPlaying, transport.isRecording, transport.sessionOperation};
}

// A store linked to the rig, the main queue pumped by hand and the
// operation's background steps held until the test runs them.
struct SnapshotOperation : testing::Test {
    // The store member is built before SetUp runs, so opening it takes place without this queue
    // installed. Operations start later, in the test bodies, when it is there.
    void SetUp() override { MainQueue::install(&main); }
    // The installed pointer refers to a member of this fixture, so it is taken back before the
    // fixture is destroyed.
    void TearDown() override { MainQueue::install(nullptr); }

    std::unique_ptr<SessionSnapshots> open(Rig& linked) {
        // The second argument replaces the store's own background queue: the work is moved into
        // jobs and nothing runs until step() is called.
        auto opened = std::make_unique<SessionSnapshots>(
            root, [this](std::function<void()> work) { jobs.push_back(std::move(work)); });
        // Both links are set after construction. A store that lacks either of them refuses to
        // perform, which the first test relies on.
        opened->engine = &linked.engine;
        opened->actions = &linked.actions;
        return opened;
    }

    // Runs the next background step and what it hands back to the main thread.
    bool step() {
        if (jobs.empty()) return false;
        // The job leaves the list before it runs, because the list may grow with the following
        // step meanwhile, and growth would move an element that is still in use.
        auto work = std::move(jobs.front());
        jobs.erase(jobs.begin());
        work();
        // Delivers what the job posted to the main thread. Without it the operation would stand
        // still, since its continuation waits there.
        main.runDue();
        return true;
    }

    // Runs the operation to its end, which always lets go of everything. No
    // render runs between the engine's stop and its start.
    void finish() {
        // The first step stops the engine and the last one restarts it, so after each step that
        // leaves the store busy a render must produce nothing. Once busy has ended, the engine may
        // render again.
        while (step()) {
            if (store->busy().get()) {
                EXPECT_FALSE(rig.render());
            }
        }
        EXPECT_FALSE(store->busy().get());
        EXPECT_FALSE(flagsOf(rig.transport()).sessionOperation);
        EXPECT_TRUE(rig.engine.isRunning());
    }

    const std::string& status() const { return store->status().get(); }
    const std::vector<SessionSnapshot>& items() const { return store->items().get(); }
    fs::path folderOf(const SessionSnapshot& snapshot) const {
        // A snapshot's folder is named after its id in upper case, directly below the store
        // folder.
        return root / snapshot.id.uppercaseText();
    }

    // A snapshot of one take; then the looper records two tracks over it.
    SessionSnapshot snapshotThenTwoNewTracks() {
        // Leaves a looper that differs from the snapshot in track count, lengths and samples: one
        // track of 1000 frames in the snapshot, two tracks of 2000 and 1500 frames in the looper.
        // A test can then tell a restored session from a kept one.
        rig.record(0, 1000, 0.5f, -0.5f);
        const SessionSnapshot snapshot = takeSnapshot();
        rig.transport().trackCount = 2;
        rig.record(0, 2000, 0.125f, 0.125f);
        rig.record(1, 1500, 0.75f, 0.75f);
        return snapshot;
    }

    // A snapshot of what the rig holds, made the way TAKE SNAPSHOT makes it.
    SessionSnapshot takeSnapshot() {
        // False means that the looper is not cleared, so the takes are still there afterwards. The
        // new snapshot is at the front of the list and has become the current one.
        store->perform(false);
        finish();
        EXPECT_EQ(status(), "SNAPSHOT SAVED");
        return items().front();
    }

    TempDir dir;
    // Only a path at first. Nothing creates the folder until something is saved, which lets tests
    // show that a refused operation wrote nothing.
    fs::path root = dir / "Snapshots";
    ManualMainQueue main;
    std::vector<std::function<void()>> jobs;
    Rig rig;
    // Declared last because open() needs the root, the job list and the rig. It is also destroyed
    // first, while all of these still exist.
    std::unique_ptr<SessionSnapshots> store = open(rig);
};

// ---- guards and the running state

TEST_F(SnapshotOperation, RefusesWithNoChangeWhileItCannotHoldTheLooper) {
    struct Case {
        const char* what;
        std::function<void(SnapshotOperation&)> setUp;
    };
    const Case cases[] = {
        {"no engine linked", [](SnapshotOperation& f) { f.store->engine = nullptr; }},
        {"no controller linked", [](SnapshotOperation& f) { f.store->actions = nullptr; }},
        {"a track merge holds the transport",
         [](SnapshotOperation& f) {
             std::lock_guard lock(f.rig.transport());
             f.rig.transport().sessionOperation = true;
         }},
    };
    rig.record(0, 500, 0.5f, 0.5f);
    for (const auto& c : cases) {
        // A fresh store for each case, so that a link removed by one case is back for the next.
        store = open(rig);
        rig.setFlags(true, true);
        c.setUp(*this);
        // Taken after the case's own change, because the merge case sets sessionOperation itself
        // and that value must survive the refusals.
        const Flags before = flagsOf(rig.transport());

        // Four calls per case: snapshot, new session, and each of them followed by a restore. None
        // may queue a step, set a status or touch a flag.
        for (bool newSession : {false, true}) {
            store->perform(newSession);
            store->perform(false, listed("never saved"));
        }
        EXPECT_TRUE(jobs.empty()) << c.what;
        EXPECT_FALSE(store->busy().get()) << c.what;
        EXPECT_EQ(status(), "") << c.what;
        EXPECT_EQ(flagsOf(rig.transport()), before) << c.what;
        EXPECT_TRUE(rig.engine.isRunning()) << c.what;
        EXPECT_EQ(rig.slots().tape(0)->writeEnd(), 500) << c.what;
        EXPECT_FALSE(fs::exists(root)) << c.what;
        std::lock_guard lock(rig.transport());
        // Undoes the merge case's hold by hand, since nothing else in this test would let go of
        // it.
        rig.transport().sessionOperation = false;
    }
}

TEST_F(SnapshotOperation, HoldsTheTransportWhileRunningAndRefusesEverythingElse) {
    rig.record(0, 500, 0.5f, 0.5f);
    rig.setFlags(true, true);
    store->perform(false);

    // Nothing has touched a file or the hardware yet: that waits for the queue.
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(store->busy().get());
    EXPECT_EQ(status(), "SAVING SESSION…");
    // Playing and recording end inside perform() itself, before a step has run, and
    // sessionOperation takes the transport at the same moment.
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{false, false, true}));

    step(); // the engine stops
    EXPECT_FALSE(rig.render());
    rig.actions.playStop();
    store->perform(true);
    store->rename(UUID::random(), "renamed");
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{false, false, true}))
        << "commands are refused meanwhile";
    EXPECT_EQ(status(), "SAVING SESSION…") << "a second operation changes no text";
    EXPECT_EQ(jobs.size(), 1u) << "only the first operation's next step";

    finish();
    // One snapshot and not two: the new session asked for while the operation ran was dropped and
    // did not wait for its turn.
    EXPECT_EQ(items().size(), 1u);
    EXPECT_EQ(status(), "SNAPSHOT SAVED");

    store->perform(false, items().front());
    EXPECT_EQ(status(), "RESTORING SESSION…");
    finish();
}

// ---- taking a snapshot

TEST_F(SnapshotOperation, SnapshotWhileRecordingResumesAndHoldsTheTapesAsTheyStoodAtTheStop) {
    // One render cycle records silence from frame 1000 to 1255 over the 0.5 take. A second cycle,
    // after perform(), must leave frame 1256 as it was, which shows that recording ended with the
    // call although the engine still ran.
    rig.transport().trackCount = 2;
    rig.record(0, 3000, 0.5f, -0.5f);
    rig.record(kSideB + 1, 2000, 0.25f, 0.125f);
    {
        std::lock_guard lock(rig.transport());
        rig.transport().overwriteMode = true; // the silent input replaces what it passes
        rig.transport().headPos = 1000;
    }
    rig.setFlags(true, true);
    ASSERT_TRUE(rig.render());

    store->perform(false);
    EXPECT_TRUE(rig.render()) << "the engine runs until its stop step";
    step(); // the engine stops: from here on the tapes stand still
    // Copied after the stop step, since until then the engine could still render. The files
    // written later must match these bytes exactly.
    const std::string sideA = rig.tapeBytes(0);
    const std::string sideB = rig.tapeBytes(kSideB + 1);
    const int64_t head = rig.transport().headPos;
    EXPECT_FALSE(rig.render());
    // A frame is two floats, 8 bytes, so frame 1000 starts at byte 8000 of the copy.
    const auto frame = [&](int64_t f) { return sideA.substr(static_cast<size_t>(f) * 8, 8); };
    EXPECT_EQ(frame(1000), std::string(8, '\0')) << "recorded before the operation";
    EXPECT_NE(frame(1000 + 256), std::string(8, '\0')) << "not recorded once it began";
    finish();

    ASSERT_EQ(items().size(), 1u);
    const SessionSnapshot& snapshot = items().front();
    EXPECT_EQ(store->currentID().get(), snapshot.id);
    EXPECT_EQ(status(), "SNAPSHOT SAVED");
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{true, true, false}));
    const SessionFolder folder(folderOf(snapshot));
    EXPECT_EQ(readFile(folder.tapePath(0)), sideA);
    EXPECT_EQ(readFile(folder.tapePath(kSideB + 1)), sideB);
    EXPECT_EQ(nlohmann::json::parse(readFile(root / "index.json"))[0]["id"],
              snapshot.id.uppercaseText());
    EXPECT_EQ(rig.slots().tape(0)->writeEnd(), 3000) << "nothing cleared";
    ASSERT_TRUE(rig.render());
    EXPECT_GT(rig.transport().headPos, head) << "playing and recording again";
}

TEST_F(SnapshotOperation, SnapshotWithNothingRecordedKeepsTheListAndTheCurrentSnapshot) {
    rig.record(0, 800, 0.5f, 0.5f);
    const SessionSnapshot earlier = takeSnapshot();
    // Empties the tape behind the store's back. The list and the current id know nothing of it, so
    // the test can see that the failed snapshot leaves both alone.
    rig.slots().tape(0)->clear();
    rig.setFlags(true, false);

    store->perform(false);
    finish();

    EXPECT_EQ(status(), "NOTHING RECORDED YET");
    EXPECT_EQ(items(), std::vector{earlier});
    EXPECT_EQ(store->currentID().get(), earlier.id);
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{true, false, false}));
}

// ---- new session

TEST_F(SnapshotOperation, NewSessionSavesWhatWasRecordedAndLeavesAnEmptyStoppedLooper) {
    // Both passes use the same store. The second starts from the empty looper that the first one
    // left, so it has nothing to save.
    for (bool recorded : {true, false}) {
        const size_t listed = items().size();
        if (recorded) {
            rig.record(0, 1200, 0.5f, 0.5f);
            takeSnapshot(); // so that there is a current snapshot to let go of
            rig.transport().trackCount = 3;
            rig.record(2, 600, 0.25f, 0.25f);
        }
        rig.setFlags(true, recorded);

        store->perform(true);
        finish();

        EXPECT_EQ(status(), "NEW SESSION") << recorded;
        // The recorded pass adds two entries: the one from takeSnapshot() and the one that the new
        // session saves by itself. The empty pass adds none.
        EXPECT_EQ(items().size(), listed + (recorded ? 2 : 0)) << recorded;
        if (recorded) {
            const SessionSnapshot& saved = items().front();
            // Track 2 was counted but not recorded, so it has no tape file, and the preview is not
            // in this count either.
            EXPECT_EQ(SessionFolder(folderOf(saved)).presentFiles().size(), 3u)
                << "session.json and the two recorded tapes";
        }
        EXPECT_FALSE(store->currentID().get()) << recorded;
        EXPECT_FALSE(fs::exists(root / "current.json")) << recorded;
        EXPECT_EQ(flagsOf(rig.transport()), (Flags{false, false, false})) << recorded;
        EXPECT_EQ(rig.transport().trackCount, 1) << recorded;
        // The first slot keeps its tape, now empty, while the slot of track 3 gives its tape up
        // and holds nothing.
        EXPECT_EQ(rig.slots().tape(0)->writeEnd(), 0) << recorded;
        EXPECT_FALSE(rig.slots().tape(2)) << recorded;
    }
}

// ---- restoring

TEST_F(SnapshotOperation, RestoreAfterRecordingListsTheLoadedSessionFirstAndMakesTheChosenCurrent) {
    rig.record(0, 1000, 0.5f, -0.5f);
    const SessionSnapshot chosen = takeSnapshot();
    const std::string chosenTape = rig.tapeBytes(0);
    rig.transport().trackCount = 2;
    rig.record(0, 2000, 0.125f, 0.125f);
    rig.record(1, 2000, 0.75f, 0.75f);
    rig.setFlags(true, true);

    store->perform(false, chosen);
    finish();

    EXPECT_EQ(status(), "SESSION RESTORED");
    ASSERT_EQ(items().size(), 2u);
    // The session saved on the way goes in front of the chosen snapshot, so the chosen one moves
    // from place 0 to place 1.
    EXPECT_EQ(items()[1], chosen);
    const SessionFolder loaded(folderOf(items()[0]));
    EXPECT_TRUE(SessionFolder::isPresent(loaded.tapePath(1)))
        << "the session that was loaded is kept";
    EXPECT_EQ(store->currentID().get(), chosen.id);
    // A successful restore leaves the looper stopped, although it was playing and recording
    // before. The failure tests further down expect the old flags back instead.
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{false, false, false}));
    EXPECT_EQ(rig.transport().trackCount, 1);
    EXPECT_FALSE(rig.slots().tape(1));
    EXPECT_EQ(rig.slots().tape(0)->writeEnd(), 1000);
    EXPECT_EQ(rig.tapeBytes(0), chosenTape);
}

TEST_F(SnapshotOperation, RestoreWithNothingRecordedTakesNoSnapshot) {
    rig.record(0, 1000, 0.5f, -0.5f);
    const SessionSnapshot chosen = takeSnapshot();
    const std::string chosenTape = rig.tapeBytes(0);
    // With the takes gone there is nothing to save before the restore, so the list must stay at
    // the one chosen snapshot.
    rig.actions.clearAll();

    store->perform(false, chosen);
    finish();

    EXPECT_EQ(status(), "SESSION RESTORED");
    EXPECT_EQ(items(), std::vector{chosen});
    EXPECT_EQ(store->currentID().get(), chosen.id);
    EXPECT_EQ(rig.tapeBytes(0), chosenTape);
}

TEST_F(SnapshotOperation, RestoreAsANewSessionLeavesNoCurrentSnapshot) {
    rig.record(0, 1000, 0.5f, -0.5f);
    const SessionSnapshot chosen = takeSnapshot();
    rig.record(0, 400, 0.25f, 0.25f);

    // The flag and the snapshot together load the takes but mark nothing as current. The 400
    // frames recorded since are still saved first, which makes two entries.
    store->perform(true, chosen);
    finish();

    EXPECT_EQ(status(), "SESSION RESTORED");
    EXPECT_EQ(items().size(), 2u);
    EXPECT_FALSE(store->currentID().get());
    EXPECT_EQ(rig.slots().tape(0)->writeEnd(), 1000);
}

TEST_F(SnapshotOperation, ATrackCopiedFromSideBComesBackFromASnapshotAndFromTheQuitSave) {
    struct Case {
        const char* name;
        int64_t track;
        // Pointer to the copy command, so that one body can run both directions.
        void (Actions::*copy)();
    };
    const Case cases[] = {
        {"track 1 up", 0, &Actions::copyTrackUp},
        {"track 1 down", 0, &Actions::copyTrackDown},
        {"track 3 up", 2, &Actions::copyTrackUp},
        {"track 3 down", 2, &Actions::copyTrackDown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.actions.clearAll();
        store = open(rig);
        {
            std::lock_guard lock(rig.transport());
            rig.transport().trackCount = 3;
            rig.transport().activeTrack = c.track;
            // The track plays its side B before it is copied, so the copy has to start from that
            // side.
            rig.transport().trackSide.store(c.track, 1);
        }
        // Lengths of 300, 301 and 302 frames and left values of 0.1, 0.2 and 0.3 keep the tracks
        // apart, so a tape that comes back in the wrong slot shows up in the comparison.
        for (int64_t track = 0; track < 3; ++track)
            rig.record(track, 300 + track, 0.1f * float(track + 1), -0.25f);
        rig.record(kSideB + c.track, 1200, 0.5f, 0.75f);
        (rig.actions.*c.copy)();
        // Taken after the copy, so it includes the new track: three tracks have become four.
        const std::string takes = takesOf(rig.transport(), rig.slots());

        const SessionSnapshot snapshot = takeSnapshot();
        rig.actions.clearAll();
        store->perform(false, snapshot);
        finish();
        EXPECT_EQ(status(), "SESSION RESTORED");
        EXPECT_EQ(takesOf(rig.transport(), rig.slots()), takes);

        // The quit save, and the next start-up's restore into a fresh looper.
        TempDir config;
        ASSERT_TRUE(test::printedBy([&] {
                        EXPECT_TRUE(
                            SessionPersistence::save(rig.transport(), rig.slots(), config.path()));
                    }).ends_with("Session saved (4 tracks)\n"));
        // Built with the saved session's tape length and sample rate, so that the tape files fit
        // the new looper's tapes.
        test::LooperRig next(rig.transport().tapeLength, rig.transport().sampleRate);
        // Catches what the restore prints to keep the test output short. The text itself is not
        // checked.
        test::printedBy([&] {
            EXPECT_TRUE(SessionPersistence::restore(next.transport, next.slots, config.path(),
                                                    SessionPersistence::UnrestoredFiles::setAside)
                            .complete());
        });
        EXPECT_EQ(takesOf(next.transport, next.slots), takes);
        EXPECT_TRUE(fs::exists(config / "session.json")) << "nothing was set aside";
    }
}

// ---- failures

TEST_F(SnapshotOperation, ForeignLengthSnapshotIsRefusedBeforeAnythingIsSavedOrCleared) {
    // A snapshot made by a looper with tapes twice as long.
    const double rate = rig.transport().sampleRate;
    const double seconds = 2.0 * double(rig.transport().tapeLength) / rate;
    // The length is asked of a tape buffer made from the same rate and seconds, so that the
    // transport and the installed tape agree to the frame.
    TransportState otherTransport(TapeBuffer(rate, seconds).length(), rate);
    TapeSlots otherSlots;
    otherSlots.install(0, std::make_shared<TapeBuffer>(rate, seconds));
    otherSlots.tape(0)->setWriteEnd(100);
    const SessionSnapshot foreign = listed("Session foreign");
    // The foreign session is complete in itself, so the refusal can't come from a missing file,
    // just from its tape length.
    ASSERT_TRUE(SessionPersistence::save(otherTransport, otherSlots, folderOf(foreign)));
    writeFile(root / "index.json", nlohmann::json(std::vector{foreign}).dump());
    rig.record(0, 1000, 0.25f, 0.25f);
    rig.setFlags(true, true);
    // Opened again because the fixture's own store was opened before this index existed and has an
    // empty list.
    store = open(rig);

    store->perform(false, foreign);
    finish();

    EXPECT_EQ(status(), "SESSION KEPT · " + SessionSnapshotError::corruptFile().description());
    EXPECT_EQ(items(), std::vector{foreign}) << "no snapshot taken";
    EXPECT_FALSE(store->currentID().get());
    EXPECT_EQ(rig.slots().tape(0)->writeEnd(), 1000) << "nothing cleared";
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{true, true, false}));
}

TEST_F(SnapshotOperation, SaveThatFailsKeepsTheSessionAsItWas) {
    rig.record(0, 1000, 0.25f, 0.25f);
    rig.setFlags(true, false);
    // The name of the store folder is taken by a file, so no snapshot folder can be made below it.
    // The new session must then stop before it clears anything.
    writeFile(root, "a file where the store folder belongs");

    store->perform(true);
    finish();

    EXPECT_EQ(status(), "SESSION KEPT · " + SessionSnapshotError::unknownWrite().description());
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(rig.slots().tape(0)->writeEnd(), 1000) << "nothing cleared";
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{true, false, false}));
}

TEST_F(SnapshotOperation, IndexThatCannotBeWrittenKeepsTheSessionAndListsTheSnapshotInMemory) {
    rig.record(0, 1000, 0.25f, 0.25f);
    const SessionSnapshot earlier = takeSnapshot();
    // The store folder itself stays writable, so the snapshot's own folder is saved and just the
    // index write fails.
    fs::remove(root / "index.json");
    fs::create_directory(root / "index.json"); // no file can replace a folder
    rig.setFlags(true, true);

    store->perform(true);
    finish();

    EXPECT_EQ(status(), "INDEX SAVE FAILED — SESSION KEPT");
    ASSERT_EQ(items().size(), 2u);
    EXPECT_TRUE(fs::exists(folderOf(items().front())));
    // The mark stays on the earlier snapshot, although the new one is already listed in front of
    // it.
    EXPECT_EQ(store->currentID().get(), earlier.id);
    EXPECT_EQ(rig.slots().tape(0)->writeEnd(), 1000) << "nothing cleared";
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{true, true, false}));
}

TEST_F(SnapshotOperation, RestoreFailureAfterTheSaveBringsTheSavedSessionBack) {
    const SessionSnapshot chosen = snapshotThenTwoNewTracks();
    const std::string playing = rig.tapeBytes(0);
    const std::string second = rig.tapeBytes(1);
    rig.setFlags(true, false);

    store->perform(false, chosen);
    step(); // the engine stops
    step(); // the chosen snapshot passes its check and the session is saved
    // The chosen snapshot loses its first tape before it is loaded.
    fs::remove(SessionFolder(folderOf(chosen)).tapePath(0));
    // The rest of the operation finds the tape missing and loads the session that step two has
    // just saved. That is why both tracks, their samples and the playing flag are back at the end.
    finish();

    EXPECT_EQ(status(), "RESTORE FAILED — PREVIOUS SESSION KEPT");
    ASSERT_EQ(items().size(), 2u);
    EXPECT_EQ(items()[1], chosen);
    EXPECT_EQ(store->currentID().get(), chosen.id) << "unchanged";
    EXPECT_EQ(rig.transport().trackCount, 2);
    EXPECT_EQ(rig.tapeBytes(0), playing);
    EXPECT_EQ(rig.tapeBytes(1), second);
    EXPECT_EQ(rig.slots().tape(1)->writeEnd(), 1500);
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{true, false, false}));
}

TEST_F(SnapshotOperation, RestoreFailureAfterTheClearWithNothingRecordedSaysSo) {
    rig.record(0, 1000, 0.5f, -0.5f);
    const SessionSnapshot chosen = takeSnapshot();
    rig.actions.clearAll();
    rig.setFlags(true, false);

    store->perform(false, chosen);
    step();
    step();
    // The state file is broken after the check has passed. Nothing was recorded and so nothing was
    // saved, which leaves no session to go back to: the looper stays empty and the text is shorter
    // than with a rollback.
    writeFile(SessionFolder(folderOf(chosen)).statePath(), "{");
    finish();

    EXPECT_EQ(status(), "RESTORE FAILED");
    EXPECT_EQ(items(), std::vector{chosen});
    EXPECT_EQ(store->currentID().get(), chosen.id);
    EXPECT_EQ(rig.slots().tape(0)->writeEnd(), 0);
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{true, false, false}));
}

TEST_F(SnapshotOperation, AFailedRollbackSaysTheSessionIsInTheSnapshotAndOnePressBringsItBack) {
    const SessionSnapshot chosen = snapshotThenTwoNewTracks();
    const std::string playing = takesOf(rig.transport(), rig.slots());
    rig.setFlags(true, false);

    store->perform(false, chosen);
    step(); // the engine stops
    step(); // the chosen snapshot passes its check and the session is saved
    // Copied out of the list, because the id is needed after the operation has ended.
    const SessionSnapshot saved = items().front();
    fs::remove(SessionFolder(folderOf(chosen)).tapePath(0));
    step(); // the chosen snapshot's restore misses its tape; the looper is cleared again
    // The saved session is out of reach while the rollback runs.
    const fs::path away = dir / "away";
    // Moving the folder away for exactly one step makes the rollback fail while the saved session
    // itself stays whole.
    fs::rename(folderOf(saved), away);
    step();
    fs::rename(away, folderOf(saved));
    finish();

    EXPECT_EQ(status(), "RESTORE FAILED — SESSION SAVED AS SNAPSHOT");
    // The mark moves to the saved session, the place where the user's takes now are, and not to
    // the snapshot that failed to load.
    EXPECT_EQ(store->currentID().get(), saved.id);
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{true, false, false}));

    store->perform(false, saved);
    finish();
    EXPECT_EQ(status(), "SESSION RESTORED");
    EXPECT_EQ(takesOf(rig.transport(), rig.slots()), playing);
}

TEST_F(SnapshotOperation, ArchiveAndSnapshotsAreRefusedAndSaySoWhileAnExportHoldsTheTapes) {
    rig.record(0, 1000, 0.5f, -0.5f);
    rig.setFlags(true, false);
    const std::string takes = takesOf(rig.transport(), rig.slots());
    AnsweringPanels panels(dir / "take.wav");
    // The panels have to be attached before the export starts, since the export gets its target
    // file from them.
    rig.actions.attach({.filePanels = &panels});
    SessionArchiver archiver(main, rig.configFolder.path());
    archiver.dirOverride = dir / "Archive";

    // The export writes in the background; it holds the tapes until the main
    // thread hears that it ended.
    rig.actions.exportToFile();
    ASSERT_TRUE(rig.actions.tapesHeld());
    archiver.saveAndStartNew(rig.actions);
    store->perform(false);
    EXPECT_EQ(archiver.phase(),
              SessionArchiver::Phase(SessionArchiver::Failed{"EXPORT IN PROGRESS"}));
    EXPECT_EQ(status(), "EXPORT IN PROGRESS");
    // New session and restore are refused with the same text. They queue nothing, so nothing
    // starts by itself when the export ends.
    store->perform(true);
    store->perform(false, listed("never saved"));
    EXPECT_EQ(status(), "EXPORT IN PROGRESS");
    EXPECT_TRUE(jobs.empty());
    EXPECT_FALSE(store->busy().get());
    EXPECT_EQ(takesOf(rig.transport(), rig.slots()), takes) << "nothing cleared";
    EXPECT_EQ(flagsOf(rig.transport()), (Flags{true, false, false}));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(dir / "Archive"));

    // The export runs in real time on another thread. The deadline turns an export that hangs into
    // a failed expectation instead of an endless test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rig.actions.tapesHeld() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The hold ends on the main thread, so the queue has to be pumped inside the loop.
        // Sleeping alone would wait until the deadline.
        test::printedBy([&] { main.runDue(); });
    }
    EXPECT_FALSE(rig.actions.tapesHeld()) << "the export completes";
    EXPECT_GT(fs::file_size(dir / "take.wav"), 44u);
    // Moves the hand-driven clock and not real time. After 2.5 seconds the archiver's failure text
    // has expired and it is idle again.
    main.advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(archiver.phase(), SessionArchiver::Phase(SessionArchiver::Idle{}));
}

} // namespace
} // namespace kr
