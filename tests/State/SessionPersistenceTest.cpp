/*
 * Checks that a looper session written to a folder comes back unchanged, and that neither a failed
 * save nor a bad file costs the user a recording. A rig with a transport and tape slots is filled
 * and saved as session.json plus one file for each tape, then restored into another rig, and the
 * two are compared by stored text and samples. Between save and restore the tests damage, swap or
 * remove files, edit the JSON, limit file size or free space, or imitate a save that was killed. A
 * restore is either refused as a whole, with the target left as it was, or applied with single
 * tapes skipped. Printed messages are compared too, so their wording is part of what is fixed
 * here.
 */
#include "State/SessionPersistence.h"

#include "Platform/Files/FreeSpace.h"
#include "support/HostileFiles.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"
#include "support/TempDir.h"

#include <csignal>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::LooperRig;
using test::printedBy;
using test::readFile;
using test::TempDir;
using test::writeFile;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

constexpr double kPersistenceRate = 48000;
constexpr double kSeconds = 2;
// 48000 × 2 = 96000 frames, the length that the expected messages quote.
constexpr int64_t kLength = static_cast<int64_t>(kPersistenceRate * kSeconds);
// A frame is two floats of 4 bytes, so a tape file has 96000 × 8 = 768000 bytes, however short its
// take.
constexpr int64_t kTapeBytes = kLength * 8;
// Added to a track's index it gives the slot of that track's side B. File names follow the same
// index: slot 0 is session.tape, slot 1 is session.tape.1, and side B of track 3 is
// session.tape.2.b.
constexpr int64_t kPersistenceSideB = TapeSlots::kSlotCapacity;

// Gives the whole tape as interleaved left and right samples, two for each frame, not just the
// recorded part. The slot must hold a tape.
std::vector<float> samples(const LooperRig& looper, int64_t slot) {
    auto tape = looper.slots.tape(slot);
    std::vector<float> out(static_cast<size_t>(tape->count()));
    tape->readSamples(0, out);
    return out;
}

// Everything a session stores, as its file text.
std::string stored(LooperRig& looper) {
    // Comparing this text compares all stored settings at once. Encoding fails for a value such as
    // NaN, and the result is taken here without a check, so the rig must hold finite values.
    return *SessionPersistence::capture(looper.transport, looper.slots).encode();
}

// Name and contents of every file in a folder, hidden ones included, but for `skip`.
std::map<std::string, std::string> filesIn(const fs::path& folder, const std::string& skip = "") {
    // Folders are left out, so a folder in place of a session file has to be checked by name.
    // Skipping one file lets a test leave out a huge one without reading it.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (entry.is_regular_file() && name != skip) files[name] = readFile(entry.path());
    }
    return files;
}

// Counts hidden entries and folders as well, so staged files left behind would show up in a
// comparison.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// The names are sorted, so with several matches the first in that order is returned.
std::optional<std::string> nameStartingWith(const fs::path& folder, const std::string& prefix) {
    for (const auto& name : namesIn(folder))
        if (name.starts_with(prefix)) return name;
    return std::nullopt;
}

bool save(LooperRig& looper, const fs::path& folder) {
    return SessionPersistence::save(looper.transport, looper.slots, folder);
}

bool restore(
    LooperRig& looper, const fs::path& folder,
    SessionPersistence::UnrestoredFiles unrestored = SessionPersistence::UnrestoredFiles::leave) {
    // Only tells whether the session was applied. Tapes that were skipped on the way do not make
    // this false; tests that care about them call the original function and look at its result.
    return SessionPersistence::restore(looper.transport, looper.slots, folder, unrestored).applied;
}

// Three tracks on both sides, with every stored setting away from its default.
void buildSession(LooperRig& looper) {
    TransportState& t = looper.transport;
    t.trackCount = 3;
    t.activeTrack = 2;
    t.headPos = 4321;
    t.loopIn = 100;
    t.loopOut = 90000;
    t.loopActive = true;
    t.loopDivisions = 8;
    t.tapeDir = TapeDirection::reverse;
    t.tapeSpeed = TapeSpeed::half;
    t.playVol = 0.7f;
    t.inputVol = 1.3f;
    t.inputPan = -0.4f;
    t.overwriteMode = true;
    t.cleanStack = true;
    // Volumes become 0.25, 0.5 and 0.75, and pans −0.5, 0 and 0.5, so a value that lands on the
    // wrong track is noticed.
    for (int64_t track = 0; track < 3; ++track) {
        t.trackVols.store(track, 0.25f * static_cast<float>(track + 1));
        t.trackPans.store(track, -0.5f + 0.5f * static_cast<float>(track));
    }
    t.trackSide.store(1, 1);
    t.trackMuted.store(1, true);
    t.trackRefOn.store(1, true);
    t.trackRefStart.store(1, 50);
    t.trackRefLen.store(1, 500);
    // Reference windows are kept by slot, not by track: this one belongs to side B of track 1, the
    // ones above to side A of track 2.
    t.trackRefOn.store(kPersistenceSideB, true);
    t.trackRefStart.store(kPersistenceSideB, 7);
    t.trackRefLen.store(kPersistenceSideB, 70);
    t.fx.writeFX.autoAttenuate = true;
    t.fx.writeFX.crush = {.enabled = true, .sane = 0.4f, .mess = 0.2f};
    t.fx.inputFX.slot0 = {
        .effect = FXSlotEffect::delay, .stage = 1, .params1 = FXSlotParams{0.1f, 0.9f, 0.5f}};
    t.fx.outputFX.slot2 = {.effect = FXSlotEffect::ring, .stage = 2};

    // Only four of the six sides get a tape, each with its own length and level. Track 2 has no
    // side B and track 3 no side A, so the tests also see that a missing tape stays missing. One
    // take fills its tape and one has just 12 frames.
    looper.record(0, 5000, 0.001f);
    looper.record(kPersistenceSideB, kLength, 0.002f);
    looper.record(1, 12, 0.003f);
    looper.record(kPersistenceSideB + 2, 3000, 0.004f);
}

// The session of buildSession, saved into a folder of its own.
struct SavedSession {
    // The folder is declared before the rig, so it exists when the session is saved. A save that
    // fails is reported but does not stop the test, since a constructor cannot use a fatal
    // assertion.
    SavedSession() {
        buildSession(source);
        EXPECT_TRUE(save(source, dir.path()));
    }
    TempDir dir;
    LooperRig source{kLength, kPersistenceRate};
};

TEST(SessionPersistence, MultiTrackTwoSidedSessionSurvivesSaveAndRestore) {
    TempDir dir;
    LooperRig original(kLength, kPersistenceRate);
    buildSession(original);
    bool saved = false;
    EXPECT_EQ(printedBy([&] { saved = save(original, dir.path()); }), "Session saved (3 tracks)\n");
    ASSERT_TRUE(saved);

    const std::set<std::string> expected = {"session.json", "session.tape", "session.tape.0.b",
                                            "session.tape.1", "session.tape.2.b"};
    EXPECT_EQ(namesIn(dir.path()), expected);
    for (const auto& name : expected) {
        if (name != "session.json") {
            // The take of 12 frames gives a file as large as the one that fills its tape.
            EXPECT_EQ(fs::file_size(dir / name), kTapeBytes) << name;
        }
    }
    const Json file = Json::parse(readFile(dir / "session.json"));
    EXPECT_EQ(file.size(), 33u);
    // The track lists stop at the track count, while writeEnds covers the slots of both sides, 2 ×
    // 256, and is indexed by slot. Side B of track 3 is therefore found at the offset plus 2.
    EXPECT_EQ(file["trackVols"].size(), 3u);
    EXPECT_EQ(file["writeEnds"].size(), 512u);
    EXPECT_EQ(file["writeEnds"][kPersistenceSideB + 2], 3000);

    LooperRig restored(kLength, kPersistenceRate);
    bool applied = false;
    EXPECT_EQ(printedBy([&] { applied = restore(restored, dir.path()); }),
              "Session restored (3 tracks, head=4321, loop=100..90000)\n");
    ASSERT_TRUE(applied);
    EXPECT_EQ(stored(restored), stored(original));
    for (int64_t slot : {int64_t{0}, kPersistenceSideB, int64_t{1}, kPersistenceSideB + 2}) {
        EXPECT_EQ(samples(restored, slot), samples(original, slot)) << slot;
        EXPECT_EQ(restored.slots.tape(slot)->writeEnd(), original.slots.tape(slot)->writeEnd());
    }
    // Sides without a file stay without a tape; the restore does not fill them with silent ones.
    EXPECT_FALSE(restored.slots.tape(2));
    EXPECT_FALSE(restored.slots.tape(kPersistenceSideB + 1));
}

TEST(SessionPersistence, SavingOneTrackLeavesOnlyItsFilesAtFullSize) {
    TempDir dir;
    // Leftovers of an earlier, larger session: tapes of tracks that no longer exist, up to the
    // highest index, and a staged copy that was never committed. The save has to remove them, but
    // not config.json, which is not part of a session.
    for (const char* stale : {"session.tape.1", "session.tape.255", "session.tape.0.b",
                              "session.tape.255.b", ".session.tape.4.x1Yz9Q"})
        writeFile(dir / stale, "old");
    writeFile(dir / "config.json", "{}");

    LooperRig looper(kLength, kPersistenceRate);
    looper.record(0, 10, 0.5f);
    ASSERT_TRUE(save(looper, dir.path()));

    EXPECT_EQ(namesIn(dir.path()),
              (std::set<std::string>{"config.json", "session.json", "session.tape"}));
    EXPECT_EQ(fs::file_size(dir / "session.tape"), kTapeBytes)
        << "a short take still fills the file";
    struct stat status {};
    ASSERT_EQ(::stat((dir / "session.tape").c_str(), &status), 0);
    // The count is in units of 512 bytes whatever the block size of the disk. Ten frames are 80
    // bytes and fit into the first block, while the rest of the file is a hole that reads as
    // silence.
    EXPECT_LE(status.st_blocks * 512, 8192) << "but only its first block is written";
    const Json file = Json::parse(readFile(dir / "session.json"));
    EXPECT_EQ(file["trackCount"], 1);
    EXPECT_EQ(file["trackMuted"].size(), 1u);
    EXPECT_EQ(file["writeEnds"][0], 10);
}

TEST(SessionPersistence, ASlotEmptiedSinceTheLastSaveIsNotBroughtBack) {
    TempDir dir;
    LooperRig looper(kLength, kPersistenceRate);
    looper.record(kPersistenceSideB, 400, 0.5f);
    ASSERT_TRUE(save(looper, dir.path()));
    ASSERT_TRUE(fs::exists(dir / "session.tape.0.b"));

    // The slot is empty now, but its file is still on disk. If the second save left the file
    // there, the next restore would bring back the deleted take.
    looper.slots.install(kPersistenceSideB, nullptr);
    ASSERT_TRUE(save(looper, dir.path()));
    EXPECT_FALSE(fs::exists(dir / "session.tape.0.b"));

    LooperRig restored(kLength, kPersistenceRate);
    ASSERT_TRUE(restore(restored, dir.path()));
    EXPECT_FALSE(restored.slots.tape(kPersistenceSideB));
}

struct stat statusOf(const fs::path& file) {
    struct stat status {};
    // Does not follow a symbolic link, so a link in place of a tape would show its own inode and
    // not the one of its target.
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return status;
}

// After a restore, a save writes only the tapes that changed: an unchanged
// file stays, or is linked into another folder; a silent tape becomes a file
// without data blocks; a file replaced behind the program's back is written
// again. Every folder restores the tapes as they are.
TEST(SessionPersistence, ASaveWritesOnlyTheTapesThatChangedAndKeepsOrLinksTheRest) {
    SavedSession saved;
    const fs::path dir = saved.dir.path();
    LooperRig looper(kLength, kPersistenceRate);
    // The restore ties each tape in memory to the file it came from, which is what lets the save
    // below skip the unchanged ones.
    ASSERT_TRUE(restore(looper, dir));
    // Replaced the way editors and copies replace a file: a new one renamed over it.
    writeFile(dir / "swap", std::string(kTapeBytes, '\x11'));
    fs::rename(dir / "swap", dir / "session.tape.2.b");
    // Taken after the swap, so the entry for session.tape.2.b is the inode of the replacement. The
    // save must not leave that file in place although the tape in memory has not changed.
    std::map<std::string, ino_t> before;
    for (const auto& name : namesIn(dir))
        before[name] = statusOf(dir / name).st_ino;

    looper.record(kPersistenceSideB, 100, 0.5f); // changed
    looper.slots.tape(1)->clear();               // emptied
    looper.transport.trackCount = 4;
    looper.record(3, 0, 0); // new and silent
    // The second folder is saved right after the first, when nothing has changed since. Its tapes
    // are hard links, which share an inode with the originals and need both folders on one file
    // system.
    TempDir elsewhere;
    for (const fs::path& folder : {dir, elsewhere.path()})
        ASSERT_TRUE(save(looper, folder)) << folder;

    struct FileCase {
        const char* name;
        bool kept; // the file from before the save is still the one there
        bool sparse;
    };
    const std::vector<FileCase> cases = {
        {"session.tape", true, false},   {"session.tape.0.b", false, false},
        {"session.tape.1", false, true}, {"session.tape.2.b", false, false},
        {"session.tape.3", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto here = statusOf(dir / c.name);
        EXPECT_EQ(here.st_size, kTapeBytes);
        // The file of track 4 did not exist before. The lookup then gives inode 0, which differs
        // from the new one, so the file counts as not kept.
        EXPECT_EQ(here.st_ino == before[c.name], c.kept);
        // No data blocks at all means that the file is one hole: it has the full size but takes no
        // room for its silence.
        EXPECT_EQ(here.st_blocks == 0, c.sparse);
        EXPECT_EQ(statusOf(elsewhere / c.name).st_ino, here.st_ino)
            << "unchanged since the first save: linked into the other folder";
    }
    for (const fs::path& folder : {dir, elsewhere.path()}) {
        LooperRig restored(kLength, kPersistenceRate);
        ASSERT_TRUE(restore(restored, folder));
        for (int64_t slot :
             {int64_t{0}, int64_t{1}, int64_t{3}, kPersistenceSideB, kPersistenceSideB + 2})
            EXPECT_EQ(samples(restored, slot), samples(looper, slot)) << folder << " " << slot;
    }
}

// Limits the size of files this process writes, so that a tape write fails
// the way it does on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, SIG_IGN); // a write beyond the limit fails instead of killing
        // Only the soft limit is lowered and the hard one stays, because an ordinary process could
        // not raise a lowered hard limit again in the destructor.
        const rlimit limit{bytes, previous_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the signal gets its default action back, so no write in
        // between can end the process.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, SIG_DFL);
    }

private:
    rlimit previous_{};
};

TEST(SessionPersistence, AFailedSaveLeavesThePreviousSessionAsItWas) {
    TempDir dir;
    LooperRig original(kLength, kPersistenceRate);
    buildSession(original);
    ASSERT_TRUE(save(original, dir.path()));
    const auto before = filesIn(dir.path());

    struct Case {
        const char* name;
        std::function<void(LooperRig&)> change;
        std::string printed;
    };
    // The size limit is in force in both cases, yet the second one reports the JSON value and not
    // a tape. The state is therefore encoded before any tape is written.
    const std::vector<Case> cases = {
        {"a tape that cannot be written", [](LooperRig&) {},
         "Warning: failed to save tape: cannot write " + (dir / "session.tape").string() +
             ": File too large\n"},
        {"a value that JSON cannot hold",
         [](LooperRig& l) { l.transport.playVol = std::numeric_limits<float>::quiet_NaN(); },
         "Warning: failed to save session state: key \"playVol\" is not a finite number\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LooperRig changed(kLength, kPersistenceRate);
        changed.transport.trackCount = 2;
        changed.record(0, kLength, 0.9f);
        changed.record(kPersistenceSideB + 1, kLength, 0.8f);
        c.change(changed);
        bool saved = true;
        std::string printed;
        {
            // Half a tape is 384000 bytes, so a full tape of 768000 cannot be written. The limit
            // holds for the whole process, so it is lifted at the end of this block, before the
            // checks.
            FileSizeLimit limit(kTapeBytes / 2);
            printed = printedBy([&] { saved = save(changed, dir.path()); });
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(printed, c.printed);
        // Hidden files are compared as well, so a staged copy that the failed save did not clean
        // up would be found here.
        EXPECT_EQ(filesIn(dir.path()), before) << "no file replaced, none left behind";
    }

    LooperRig restored(kLength, kPersistenceRate);
    ASSERT_TRUE(restore(restored, dir.path()));
    EXPECT_EQ(stored(restored), stored(original));
}

TEST(SessionPersistence, SaveIntoAFolderThatCannotBeMadeFails) {
    TempDir dir;
    // The target lies below a regular file, so no folder can be made there. The message names a
    // temporary file because a save stages its files before it replaces the old ones.
    writeFile(dir / "file", "");
    LooperRig looper(kLength, kPersistenceRate);
    bool saved = true;
    const auto printed = printedBy([&] { saved = save(looper, dir / "file" / "session"); });
    EXPECT_FALSE(saved);
    EXPECT_THAT(
        printed,
        StartsWith("Warning: failed to save session state: cannot create a temporary file for "));
}

// Ways to damage a saved session folder, with what the restore then prints;
// "$DIR" stands for the folder.
struct DamageCase {
    const char* name;
    std::function<void(const fs::path& dir)> damage;
    // The full expected output of the restore. Empty text means that it must refuse without
    // printing anything, as it does when there is no session.
    std::string printed;
};

// Parses, edits and rewrites session.json and leaves the tapes alone. The edit gets the whole
// object, so it can add or erase keys too.
void editJson(const fs::path& dir, const std::function<void(Json&)>& edit) {
    Json file = Json::parse(readFile(dir / "session.json"));
    edit(file);
    writeFile(dir / "session.json", file.dump(2));
}

std::string withDir(std::string text, const fs::path& dir) {
    if (auto at = text.find("$DIR"); at != std::string::npos) text.replace(at, 4, dir.string());
    return text;
}

// All of these refuse the whole session. A bad size of session.tape belongs here, unlike that of
// another tape, which only costs its own slot: 768000 − 4 = 767996 bytes are too few. A tape
// length that is off by one frame is enough for a mismatch.
const std::vector<DamageCase> kDamageCases = {
    {"no session.json", [](const fs::path& d) { fs::remove(d / "session.json"); }, ""},
    {"session.json cut short",
     [](const fs::path& d) {
         // The cut after 700 bytes falls right behind the start of a key. The line and column in
         // the message depend on the exact layout of the file, so a new or renamed key near the
         // top moves them.
         writeFile(d / "session.json", readFile(d / "session.json").substr(0, 700));
     },
     "Warning: failed to restore session: not valid JSON: parse error at line 40, column 2: "
     "syntax error while parsing object key - unexpected end of input; expected string "
     "literal\n"},
    {"mistyped key", [](const fs::path& d) { editJson(d, [](Json& j) { j["headPos"] = "12"; }); },
     "Warning: failed to restore session: key \"headPos\" must be an integer\n"},
    {"session.json is a folder",
     [](const fs::path& d) {
         fs::remove(d / "session.json");
         fs::create_directory(d / "session.json");
     },
     "Warning: failed to restore session: cannot read $DIR/session.json: Is a directory\n"},
    {"other tape length",
     [](const fs::path& d) { editJson(d, [](Json& j) { j["tapeLength"] = 96001; }); },
     "Session tape dimensions mismatch (saved: 96001@48000.0, current: 96000@48000.0), "
     "skipping restore\n"},
    {"other sample rate",
     [](const fs::path& d) { editJson(d, [](Json& j) { j["sampleRate"] = 44100.5; }); },
     "Session tape dimensions mismatch (saved: 96000@44100.5, current: 96000@48000.0), "
     "skipping restore\n"},
    {"session.tape one float short",
     [](const fs::path& d) { fs::resize_file(d / "session.tape", kTapeBytes - 4); },
     "Warning: tape file size mismatch (got 767996, expected 768000)\n"},
};

TEST(SessionPersistence, ARefusedRestoreChangesNothingAndSetsTheFilesAsideWhenAsked) {
    for (const auto& c : kDamageCases) {
        SCOPED_TRACE(c.name);
        SavedSession saved;
        const TempDir& dir = saved.dir;
        c.damage(dir.path());
        const auto damaged = filesIn(dir.path());

        LooperRig target(kLength, kPersistenceRate);
        // The target has a take and a head position of its own, so that a restore which applied
        // anything before refusing would be noticed.
        target.record(0, 300, 0.25f);
        target.transport.headPos = 17;
        const auto storedBefore = stored(target);
        const auto samplesBefore = samples(target, 0);
        bool applied = true;
        const auto printed = printedBy([&] { applied = restore(target, dir.path()); });

        EXPECT_FALSE(applied);
        EXPECT_EQ(printed, withDir(c.printed, dir.path()));
        EXPECT_EQ(stored(target), storedBefore);
        EXPECT_EQ(samples(target, 0), samplesBefore);
        EXPECT_EQ(filesIn(dir.path()), damaged) << "a folder given by name keeps its files";

        // The same damaged folder is restored again, now with the request to set files aside. The
        // messages are swallowed, as only the move matters here.
        printedBy([&] {
            EXPECT_FALSE(
                restore(target, dir.path(), SessionPersistence::UnrestoredFiles::setAside));
        });
        EXPECT_EQ(stored(target), storedBefore);
        const auto left = namesIn(dir.path());
        // A single entry is left, so everything went into the new folder, including tapes without
        // a session.json and a folder that stood in its place.
        ASSERT_EQ(left.size(), 1u);
        EXPECT_THAT(*left.begin(), StartsWith("Unrestored Session "));
        EXPECT_EQ(filesIn(dir / *left.begin()), damaged);
    }
}

// A cancelled restore (the program quits while it reads) applies nothing and,
// unlike a refused one, sets no file aside: the session is still to come.
TEST(SessionPersistence, ACancelledRestoreAppliesNothingAndLeavesTheFiles) {
    SavedSession saved;
    const auto files = filesIn(saved.dir.path());
    LooperRig target(kLength, kPersistenceRate);
    target.record(0, 300, 0.25f);
    const auto storedBefore = stored(target);
    const auto samplesBefore = samples(target, 0);
    CancelToken cancel;
    // Cancelled before the restore begins, so it has to notice the token before it applies or
    // moves anything. Setting aside is requested on purpose, to show that cancelling does not
    // count as a refusal.
    cancel.cancel();
    const auto printed = printedBy([&] {
        EXPECT_FALSE(SessionPersistence::restore(target.transport, target.slots, saved.dir.path(),
                                                 SessionPersistence::UnrestoredFiles::setAside,
                                                 cancel));
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(stored(target), storedBefore);
    EXPECT_EQ(samples(target, 0), samplesBefore);
    EXPECT_EQ(filesIn(saved.dir.path()), files);
    EXPECT_TRUE(restore(target, saved.dir.path())) << "the session restores later";
}

TEST(SessionPersistence, AHostileFileInPlaceOfASessionFileIsRefusedQuicklyAndLosesNothing) {
    const std::string state = "Warning: failed to restore session: ";
    const std::string tape = "Warning: failed to load tape: ";
    const std::string tooLarge = "it holds 1073741824 bytes, more than the ";
    struct HostileCase {
        const char* file;
        test::Hostile kind;
        std::string warning;
        std::string reason;
    };
    // The limits in the messages differ by file: session.json may have up to 64 MiB, while a tape
    // may have exactly the 768000 bytes its length calls for. The huge file claims 1 GiB, and the
    // limit is applied to that size before the contents are read into memory.
    const std::vector<HostileCase> cases = {
        {"session.json", test::Hostile::hugeSparse, state, tooLarge + "67108864 it can hold"},
        {"session.json", test::Hostile::linkToDevZero, state, "not a regular file"},
        {"session.json", test::Hostile::fifo, state, "not a regular file"},
        {"session.json", test::Hostile::folder, state, "Is a directory"},
        {"session.tape", test::Hostile::hugeSparse, tape, tooLarge + "768000 it can hold"},
        {"session.tape", test::Hostile::linkToDevZero, tape, "not a regular file"},
        {"session.tape", test::Hostile::fifo, tape, "not a regular file"},
        {"session.tape", test::Hostile::folder, tape, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + test::describe(c.kind));
        TempDir dir;
        LooperRig source(kLength, kPersistenceRate);
        buildSession(source);
        printedBy([&] { ASSERT_TRUE(save(source, dir.path())); });
        // Taken while the folder is still intact and without the file about to be replaced, so the
        // comparison at the end is about the other files only.
        const auto others = filesIn(dir.path(), c.file);
        fs::remove(dir / c.file);
        test::makeHostile(dir / c.file, c.kind);

        // A plain read of /dev/zero has no end, and opening a pipe waits for a writer. The restore
        // therefore runs under bounds, and a hang becomes a failed check instead of a stuck test.
        const auto run = test::runBounded([&] {
            LooperRig target(kLength, kPersistenceRate);
            // A restore that is refused adds nothing to the output. One that went through would
            // add a word and break the comparison with the bare warning.
            std::printf(restore(target, dir.path()) ? "restored\n" : "");
        });
        ASSERT_TRUE(run.finished) << run.printed;
        EXPECT_EQ(run.printed,
                  c.warning + "cannot read " + (dir / c.file).string() + ": " + c.reason + "\n");
        // The memory bound shows that the file was turned down without loading it.
        EXPECT_LT(run.extraMemoryKiB, test::kLoaderMemoryKiB);
        EXPECT_EQ(filesIn(dir.path(), c.file), others) << "nothing else on disk changed";
    }
}

// Runs a test in a folder of its own as the working directory, which is where
// a program that is not installed keeps its configuration.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(SessionPersistence, ACurrentSessionThatIsRefusedIsSetAsideAndStaysRecoverable) {
    // The current session: the configuration folder's, set aside when refused.
    TempDir dir;
    LooperRig original(kLength, kPersistenceRate);
    buildSession(original);
    ASSERT_TRUE(save(original, dir.path()));
    const auto savedFiles = filesIn(dir.path());

    // The tape length setting changed: the looper now runs 3-second tapes.
    LooperRig longer(3 * kLength / 2, kPersistenceRate);
    const auto storedBefore = stored(longer);
    bool applied = true;
    const auto printed = printedBy([&] {
        applied = restore(longer, dir.path(), SessionPersistence::UnrestoredFiles::setAside);
    });
    EXPECT_FALSE(applied);
    EXPECT_THAT(printed, MatchesRegex("Session tape dimensions mismatch \\(saved: 96000@48000.0, "
                                      "current: 144000@48000.0\\), skipping restore\n"
                                      "Warning: session files that could not be restored were "
                                      "moved to .*/Unrestored Session [-0-9]+ [0-9]+\n"));
    EXPECT_EQ(stored(longer), storedBefore);

    ASSERT_EQ(namesIn(dir.path()).size(), 1u);
    // The session is the only thing in the folder before the restore, so the single name left
    // afterwards is that of the folder it was moved to.
    const fs::path aside = dir / *namesIn(dir.path()).begin();
    EXPECT_EQ(filesIn(aside), savedFiles);

    // The next save of the current session cannot reach the files set aside.
    ASSERT_TRUE(save(longer, dir.path()));
    EXPECT_EQ(filesIn(aside), savedFiles);

    // A looper of the old length gets the take back from there.
    LooperRig recovered(kLength, kPersistenceRate);
    // The folder with the files set aside is a complete session folder and restores like any
    // other, given a looper of the matching length.
    ASSERT_TRUE(restore(recovered, aside));
    EXPECT_EQ(stored(recovered), stored(original));
    EXPECT_EQ(samples(recovered, kPersistenceSideB + 2), samples(original, kPersistenceSideB + 2));
}

TEST(SessionPersistence, NothingToSetAsideWithoutASession) {
    TempDir dir;
    // The folder holds a file that is not part of a session. It must stay where it is, and no
    // empty folder for unrestored files may appear.
    writeFile(dir / "config.json", "{}");
    LooperRig looper(kLength, kPersistenceRate);
    EXPECT_EQ(printedBy([&] {
                  EXPECT_FALSE(
                      restore(looper, dir.path(), SessionPersistence::UnrestoredFiles::setAside));
              }),
              "");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"config.json"});
}

TEST(SessionPersistence, ATapeFileThatDoesNotLoadLeavesItsSlotAsItWas) {
    TempDir dir;
    LooperRig source(kLength, kPersistenceRate);
    source.transport.trackCount = 2;
    source.record(0, 100, 0.1f);
    source.record(1, 200, 0.2f);
    source.record(kPersistenceSideB + 1, 300, 0.3f);
    ASSERT_TRUE(save(source, dir.path()));
    // A thousand bytes is not the size of a tape, so this file is turned down by its size while
    // the tapes around it load.
    fs::resize_file(dir / "session.tape.1", 1000);

    // The order of the two rounds matters: the first leaves the bad file in place, so the second
    // still finds it and can move it away.
    for (auto unrestored : {SessionPersistence::UnrestoredFiles::leave,
                            SessionPersistence::UnrestoredFiles::setAside}) {
        LooperRig target(kLength, kPersistenceRate);
        target.record(1, 50, 0.7f);
        const auto slot1Before = samples(target, 1);
        bool applied = false;
        const auto printed = printedBy([&] { applied = restore(target, dir.path(), unrestored); });
        EXPECT_TRUE(applied);
        EXPECT_THAT(printed,
                    StartsWith("Warning: tape file size mismatch (got 1000, expected 768000)\n"));
        EXPECT_THAT(printed, HasSubstr("Session restored (2 tracks, head=0, loop=0..96000)\n"));
        // The slot keeps the take of the target and does not become silent. Side B of the same
        // track is loaded as usual, so one bad file does not end the restore.
        EXPECT_EQ(samples(target, 1), slot1Before);
        EXPECT_EQ(samples(target, kPersistenceSideB + 1), samples(source, kPersistenceSideB + 1));
        EXPECT_EQ(target.transport.trackCount, 2);
        EXPECT_EQ(fs::exists(dir / "session.tape.1"),
                  unrestored == SessionPersistence::UnrestoredFiles::leave);
    }
}

TEST(SessionPersistence, AMissingTapeFileIsAnEmptySideWhenNothingWasRecordedThereElseItIsSkipped) {
    struct Case {
        const char* name;
        const char* file;
        int64_t slot;
        // A recorded end of 0 says that the side was never used, so its missing file is no loss.
        // With any other value a take is gone, and the restore must say so.
        int64_t writeEnd; // the entry of the missing file's slot
        bool slotZeroEmpty;
        bool complete;
    };
    const Case cases[] = {
        {"track 1 never recorded on side A", "session.tape", 0, 0, true, true},
        {"track 1 never recorded on side A, old take in slot 0", "session.tape", 0, 0, false, true},
        {"session.tape gone although track 1 recorded", "session.tape", 0, 5000, false, false},
        {"track 2 never recorded on side A", "session.tape.1", 1, 0, false, true},
        {"side B of track 3 gone although recorded", "session.tape.2.b", kPersistenceSideB + 2,
         3000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavedSession saved;
        const TempDir& dir = saved.dir;
        const LooperRig& source = saved.source;
        fs::remove(dir / c.file);
        // The saved entry would show the recorded length, so it is set to the value of the case.
        // In the cases that expect a loss it stays at 5000 or 3000, the lengths that were
        // recorded.
        editJson(dir.path(), [&](Json& j) { j["writeEnds"][c.slot] = c.writeEnd; });

        LooperRig target(kLength, kPersistenceRate);
        // Track 1 needs a side-A tape in either case: the restore has to create one when the slot
        // is empty, and to silence an old take when there is one.
        if (c.slotZeroEmpty)
            target.slots.install(0, nullptr);
        else
            target.record(0, 700, 0.9f);
        SessionPersistence::SessionRestore result;
        const auto printed = printedBy([&] {
            result = SessionPersistence::restore(target.transport, target.slots, dir.path(),
                                                 SessionPersistence::UnrestoredFiles::setAside);
        });

        EXPECT_TRUE(result.applied);
        EXPECT_EQ(result.complete(), c.complete);
        EXPECT_EQ(target.transport.trackCount, 3);
        ASSERT_TRUE(target.slots.tape(0)) << "track 1 always has a side-A tape";
        if (c.slot == 0) {
            // Even with 5000 in the list the new silent tape has a recorded end of 0, so it does
            // not claim a take that is lost.
            EXPECT_EQ(target.slots.tape(0)->writeEnd(), 0);
            EXPECT_EQ(samples(target, 0), std::vector<float>(2 * kLength, 0.0f));
        } else {
            EXPECT_EQ(samples(target, 0), samples(source, 0));
        }
        EXPECT_EQ(samples(target, kPersistenceSideB), samples(source, kPersistenceSideB))
            << "the rest is restored";
        if (c.complete) {
            EXPECT_TRUE(result.skipped.empty());
            EXPECT_THAT(printed, Not(HasSubstr("Warning")));
        } else {
            // Skipping makes the restore incomplete but not refused: applied stays true, and the
            // path is listed for the caller.
            EXPECT_EQ(result.skipped, std::vector{dir / c.file});
            EXPECT_THAT(printed, StartsWith("Warning: tape file missing, its recording not "
                                            "restored: " +
                                            (dir / c.file).string() + "\n"));
        }
        // There is no bad file to move here, just one that is absent, so session.json and the
        // other tapes stay although setting aside was requested.
        EXPECT_EQ(namesIn(dir.path()).count("session.json"), 1u) << "nothing is set aside";
    }
}

TEST(SessionPersistence, AFolderInPlaceOfATapeIsSkippedAndSetAsideWhileTheRestIsRestored) {
    SavedSession saved;
    const TempDir& dir = saved.dir;
    const LooperRig& source = saved.source;
    fs::remove(dir / "session.tape.2.b");
    fs::create_directory(dir / "session.tape.2.b");
    writeFile(dir / "session.tape.2.b" / "inside", "kept");

    LooperRig target(kLength, kPersistenceRate);
    SessionPersistence::SessionRestore result;
    const auto printed = printedBy([&] {
        result = SessionPersistence::restore(target.transport, target.slots, dir.path(),
                                             SessionPersistence::UnrestoredFiles::setAside);
    });

    EXPECT_TRUE(result.applied);
    // Unlike a missing file, an unreadable entry is there and can be moved. It is listed under its
    // old path, not the one it was moved to.
    EXPECT_EQ(result.skipped, std::vector{dir / "session.tape.2.b"});
    EXPECT_THAT(printed, HasSubstr("Warning: failed to load tape: cannot read " +
                                   (dir / "session.tape.2.b").string()));
    EXPECT_THAT(printed, HasSubstr("could not be restored were moved to "));
    EXPECT_EQ(samples(target, kPersistenceSideB), samples(source, kPersistenceSideB));
    EXPECT_EQ(samples(target, 1), samples(source, 1));
    // The target had no tape in this slot and gets none, as the slot of a tape that does not load
    // is left as it was.
    EXPECT_FALSE(target.slots.tape(kPersistenceSideB + 2));
    const auto aside = nameStartingWith(dir.path(), "Unrestored Session ");
    ASSERT_TRUE(aside);
    // The folder is moved with all it contains, not emptied or deleted.
    EXPECT_EQ(readFile(dir / *aside / "session.tape.2.b" / "inside"), "kept");
}

// Files that a save killed part-way leaves: staged copies that never
// committed, or a commit journal that the next save or restore completes.
TEST(SessionPersistence, WhatAnInterruptedSaveLeftIsIgnoredOrCompletedAndNeverMixed) {
    SavedSession saved;
    const TempDir& dir = saved.dir;
    LooperRig& oldSession = saved.source;
    LooperRig newSession(kLength, kPersistenceRate);
    newSession.record(0, 900, 0.6f);

    // Killed while staging: a staged record and tape beside the old files.
    writeFile(dir / ".session.json.AbC123", stored(newSession));
    writeFile(dir / ".session.tape.AbC123", std::string(kTapeBytes, '\x11'));
    LooperRig restored(kLength, kPersistenceRate);
    ASSERT_TRUE(restore(restored, dir.path()));
    EXPECT_EQ(stored(restored), stored(oldSession));
    EXPECT_EQ(samples(restored, kPersistenceSideB + 2), samples(oldSession, kPersistenceSideB + 2));

    // Killed after the journal was written, with one rename already made.
    const std::string newTape(reinterpret_cast<const char*>(newSession.slots.tape(0)->buffer()),
                              kTapeBytes);
    writeFile(dir / ".session.tape.AbC123", newTape);
    // The first of the two renames is already done, so its staged file no longer exists.
    // Completing the journal has to take that as finished and go on with the tape.
    fs::rename(dir / ".session.json.AbC123", dir / "session.json");
    // Each pair under put names a staged file and the file it replaces; remove lists the tapes
    // that the new session does not have. The arrays are spelled out because the JSON library
    // would otherwise read a list of pairs that begin with a string as an object.
    const Json journal = {
        {"put", Json::array({Json::array({".session.json.AbC123", "session.json"}),
                             Json::array({".session.tape.AbC123", "session.tape"})})},
        {"remove", {"session.tape.0.b", "session.tape.1", "session.tape.2.b"}}};
    writeFile(dir / ".session.commit", journal.dump());
    LooperRig completed(kLength, kPersistenceRate);
    ASSERT_TRUE(restore(completed, dir.path()));
    EXPECT_EQ(stored(completed), stored(newSession));
    EXPECT_EQ(samples(completed, 0), samples(newSession, 0));
    // The old tapes, the staged copies and the journal are all gone, so a second restore has
    // nothing left to complete.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"session.json", "session.tape"}));

    // A journal naming files outside the session, or that does not read, is dropped unapplied.
    writeFile(dir / "keep.txt", "mine");
    // The first journal would delete a foreign file, the second one a file outside the folder, and
    // the third would move a foreign file over session.json. The last is cut off and does not
    // parse. Each is deleted without being applied, and the session still restores.
    for (const std::string& text :
         {Json{{"put", Json::array()}, {"remove", {"keep.txt"}}}.dump(),
          Json{{"put", Json::array()}, {"remove", {"../session.json"}}}.dump(),
          Json{{"put", Json::array({Json::array({"keep.txt", "session.json"})})},
               {"remove", Json::array()}}
              .dump(),
          std::string("{\"put\": [")}) {
        SCOPED_TRACE(text);
        writeFile(dir / ".session.commit", text);
        LooperRig again(kLength, kPersistenceRate);
        ASSERT_TRUE(restore(again, dir.path()));
        EXPECT_EQ(stored(again), stored(newSession));
        EXPECT_EQ(readFile(dir / "keep.txt"), "mine");
        EXPECT_FALSE(fs::exists(dir / ".session.commit"));
    }
}

TEST(SessionPersistence, ASaveThatCannotFitBesideTheOldSessionGoesToADatedFolderInstead) {
    SavedSession old;
    const TempDir& dir = old.dir;
    const auto oldFiles = filesIn(dir.path());
    LooperRig newSession(kLength, kPersistenceRate);
    newSession.record(0, 900, 0.6f);
    newSession.record(kPersistenceSideB, 90, 0.2f);

    // Room for one tape, not for the two of the new session.
    const FreeSpaceOverride nearlyFull([](const fs::path&) { return kTapeBytes + 4096; });
    bool saved = false;
    const auto printed = printedBy([&] { saved = save(newSession, dir.path()); });

    ASSERT_TRUE(saved);
    EXPECT_EQ(filesIn(dir.path()), oldFiles) << "the old session is untouched";
    // The new folder is made inside the session folder, and its name carries the time down to the
    // second.
    const auto beside = nameStartingWith(dir.path(), "Session ");
    ASSERT_TRUE(beside);
    EXPECT_THAT(*beside, MatchesRegex("Session [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{6}"));
    EXPECT_EQ(printed, "Warning: no room to save the session beside the one in " +
                           dir.path().string() + "; saving it to " + (dir / *beside).string() +
                           "\nSession saved (1 tracks)\n");
    LooperRig restored(kLength, kPersistenceRate);
    ASSERT_TRUE(restore(restored, dir / *beside));
    EXPECT_EQ(stored(restored), stored(newSession));
    EXPECT_EQ(samples(restored, kPersistenceSideB), samples(newSession, kPersistenceSideB));

    // A folder without a session to keep (a new snapshot's) fails before writing
    // anything, once both tapes changed: unchanged ones would only be linked.
    newSession.record(0, 901, 0.7f);
    newSession.record(kPersistenceSideB, 91, 0.3f);
    const fs::path fresh = dir / "fresh";
    saved = true;
    EXPECT_THAT(printedBy([&] { saved = save(newSession, fresh); }),
                StartsWith("Warning: failed to save session state: "));
    EXPECT_FALSE(saved);
    // The folder itself has been created, but no staged file may remain in it.
    EXPECT_TRUE(fs::is_empty(fresh));
}

TEST(SessionPersistence, OnlyTheRequiredKeysRestoreOneTrackAndKeepTheRest) {
    TempDir dir;
    LooperRig source(kLength, kPersistenceRate);
    ASSERT_TRUE(save(source, dir.path()));
    Json file = Json::parse(readFile(dir / "session.json"));
    // Starts from an empty object and copies only what a restore insists on. Track count, track
    // lists, effects and recorded ends are all missing.
    Json required;
    for (const char* key : {"headPos", "loopIn", "loopOut", "loopActive", "loopDivisions",
                            "tapeDir", "tapeSpeed", "playVol", "inputVol", "inputPan",
                            "overwriteMode", "cleanStack", "tapeLength", "sampleRate"})
        required[key] = file[key];
    // These three keys describe a single reference window. Without the track lists they apply to
    // side A of track 1.
    required["refOn"] = true;
    required["refStart"] = 10;
    required["refLen"] = 20;
    required["headPos"] = 5;
    writeFile(dir / "session.json", required.dump());

    LooperRig target(kLength, kPersistenceRate);
    // The target has three tracks and its own settings, so it shows which of them survive a file
    // that does not mention them.
    buildSession(target);
    const Json fxBefore = {target.transport.fx.writeFX, target.transport.fx.inputFX,
                           target.transport.fx.outputFX};
    const auto slotBBefore = samples(target, kPersistenceSideB);
    bool applied = false;
    EXPECT_EQ(printedBy([&] { applied = restore(target, dir.path()); }),
              "Session restored (1 tracks, head=5, loop=0..96000)\n");
    ASSERT_TRUE(applied);

    const TransportState& t = target.transport;
    // A missing track count means one track, not the three the target had, and the active track
    // moves from index 2 to 0 to stay within it. The volumes and mutes of the other tracks keep
    // their values.
    EXPECT_EQ(t.trackCount, 1);
    EXPECT_EQ(t.activeTrack, 0);
    EXPECT_EQ(t.headPos, 5);
    EXPECT_EQ(t.trackVols.load(2), 0.75f);
    EXPECT_EQ(t.trackPans.load(0), -0.5f);
    EXPECT_EQ(t.trackSide.load(1), 1);
    EXPECT_TRUE(t.trackMuted.load(1));
    EXPECT_EQ(t.trackRefStart.load(kPersistenceSideB), 7) << "side B windows stay";
    EXPECT_EQ(t.trackRefStart.load(1), 50) << "only track 1's side A window is set";
    EXPECT_TRUE(t.trackRefOn.load(0));
    EXPECT_EQ(t.trackRefStart.load(0), 10);
    EXPECT_EQ(t.trackRefLen.load(0), 20);
    EXPECT_EQ(Json({t.fx.writeFX, t.fx.inputFX, t.fx.outputFX}), fxBefore);
    EXPECT_EQ(samples(target, kPersistenceSideB), slotBBefore) << "no file, no change";
    // The file has no list of recorded ends either, so this tape keeps both its samples and its
    // end.
    EXPECT_EQ(target.slots.tape(kPersistenceSideB)->writeEnd(), kLength);
}

struct ClampCase {
    const char* name;
    std::function<void(Json&)> edit;
    // Looks at a new rig after the restore, so it sees the effect of this one edit and the
    // defaults of the rig.
    std::function<void(const LooperRig&)> check;
};

// Values out of range are brought back into it and do not refuse the session. The head may reach
// 95999, the last frame. Divisions lie between 1 and 128, so 0 becomes 1 and 500 becomes 128. Of
// the directions tried only −1 means reverse, while 0 and 2 both give forward. A speed of 5
// becomes doubled and −1 becomes normal. The track count lies between 1 and 256.
const std::vector<ClampCase> kClampCases = {
    {"head beyond the tape", [](Json& j) { j["headPos"] = 1'000'000'000; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.headPos, kLength - 1); }},
    {"head before the tape", [](Json& j) { j["headPos"] = -3; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.headPos, 0); }},
    {"loop ends outside the tape",
     [](Json& j) {
         j["loopIn"] = -5;
         j["loopOut"] = 1'000'000'000;
     },
     [](const LooperRig& l) {
         EXPECT_EQ(l.transport.loopIn, 0);
         // The loop end may equal the tape length, one more than the largest head position, since
         // it is the frame after the loop.
         EXPECT_EQ(l.transport.loopOut, kLength);
     }},
    {"loop ends in reverse order stay so",
     [](Json& j) {
         j["loopIn"] = 500;
         j["loopOut"] = 100;
     },
     [](const LooperRig& l) {
         // Each end is clamped on its own. The two are not swapped, so code that uses the loop has
         // to cope with a start after the end.
         EXPECT_EQ(l.transport.loopIn, 500);
         EXPECT_EQ(l.transport.loopOut, 100);
     }},
    {"divisions 0", [](Json& j) { j["loopDivisions"] = 0; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.loopDivisions, 1); }},
    {"divisions 500", [](Json& j) { j["loopDivisions"] = 500; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.loopDivisions, 128); }},
    {"direction 0", [](Json& j) { j["tapeDir"] = 0; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.tapeDir, TapeDirection::forward); }},
    {"direction 2", [](Json& j) { j["tapeDir"] = 2; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.tapeDir, TapeDirection::forward); }},
    {"direction -1", [](Json& j) { j["tapeDir"] = -1; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.tapeDir, TapeDirection::reverse); }},
    {"speed 5", [](Json& j) { j["tapeSpeed"] = 5; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.tapeSpeed, TapeSpeed::doubled); }},
    {"speed -1", [](Json& j) { j["tapeSpeed"] = -1; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.tapeSpeed, TapeSpeed::normal); }},
    {"levels",
     [](Json& j) {
         j["playVol"] = 3;
         j["inputVol"] = -1;
         j["inputPan"] = 5;
     },
     [](const LooperRig& l) {
         EXPECT_EQ(l.transport.playVol, 2.0f);
         EXPECT_EQ(l.transport.inputVol, 0.0f);
         EXPECT_EQ(l.transport.inputPan, 1.0f);
     }},
    {"300 tracks", [](Json& j) { j["trackCount"] = 300; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.trackCount, 256); }},
    {"0 tracks", [](Json& j) { j["trackCount"] = 0; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.trackCount, 1); }},
    {"negative track count", [](Json& j) { j["trackCount"] = -7; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.trackCount, 1); }},
    {"active track beyond the count",
     [](Json& j) {
         j["trackCount"] = 3;
         // The limit is the restored track count, not the capacity: with three tracks index 7
         // becomes 2.
         j["activeTrack"] = 7;
     },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.activeTrack, 2); }},
    {"negative active track", [](Json& j) { j["activeTrack"] = -4; },
     [](const LooperRig& l) { EXPECT_EQ(l.transport.activeTrack, 0); }},
    {"volumes and pans, also beyond the track count",
     [](Json& j) {
         // The session has one track, yet all entries are applied, as the 0.5 for index 2 shows.
         // Volumes lie between 0 and 2, pans between −1 and 1.
         j["trackVols"] = {3, -1, 0.5};
         j["trackPans"] = {-2, 2};
     },
     [](const LooperRig& l) {
         EXPECT_EQ(l.transport.trackVols.load(0), 2.0f);
         EXPECT_EQ(l.transport.trackVols.load(1), 0.0f);
         EXPECT_EQ(l.transport.trackVols.load(2), 0.5f);
         EXPECT_EQ(l.transport.trackPans.load(0), -1.0f);
         EXPECT_EQ(l.transport.trackPans.load(1), 1.0f);
     }},
    {"sides",
     [](Json& j) {
         j["trackCount"] = 3;
         // Only 1 selects side B. The value 2 is not clamped to it but falls back to side A, as −1
         // does.
         j["trackSide"] = {2, 1, -1};
     },
     [](const LooperRig& l) {
         EXPECT_EQ(l.transport.trackSide.load(0), 0);
         EXPECT_EQ(l.transport.trackSide.load(1), 1);
         EXPECT_EQ(l.transport.trackSide.load(2), 0);
     }},
    {"mutes only up to the track count",
     [](Json& j) {
         j["trackCount"] = 2;
         // Mutes are treated differently from volumes: the third entry lies beyond the two tracks
         // and is dropped.
         j["trackMuted"] = {true, true, true};
     },
     [](const LooperRig& l) {
         EXPECT_TRUE(l.transport.trackMuted.load(1));
         EXPECT_FALSE(l.transport.trackMuted.load(2));
     }},
    {"side A windows only for the tracks every list covers",
     [](Json& j) {
         j["trackCount"] = 3;
         j["trackRefOn"] = {true, true, true};
         // The shortest list has one entry, so only track 1 gets a window, although the other two
         // lists go on. The start may be at most the last frame and the length at most the whole
         // tape. They are clamped separately, so start plus length can exceed the tape.
         j["trackRefStart"] = {1'000'000'000};
         j["trackRefLen"] = {1'000'000'000, 5, 5};
     },
     [](const LooperRig& l) {
         EXPECT_TRUE(l.transport.trackRefOn.load(0));
         EXPECT_EQ(l.transport.trackRefStart.load(0), kLength - 1);
         EXPECT_EQ(l.transport.trackRefLen.load(0), kLength);
         EXPECT_FALSE(l.transport.trackRefOn.load(1));
         EXPECT_EQ(l.transport.trackRefLen.load(1), 0);
     }},
    {"side B windows",
     [](Json& j) {
         // The second entry is valid but has no track, as the saved session has just one. Negative
         // starts and lengths become 0.
         j["trackRefOnB"] = {true, true};
         j["trackRefStartB"] = {-1, 3};
         j["trackRefLenB"] = {-1, 3};
     },
     [](const LooperRig& l) {
         EXPECT_TRUE(l.transport.trackRefOn.load(kPersistenceSideB));
         EXPECT_EQ(l.transport.trackRefStart.load(kPersistenceSideB), 0);
         EXPECT_EQ(l.transport.trackRefLen.load(kPersistenceSideB), 0);
         EXPECT_FALSE(l.transport.trackRefOn.load(kPersistenceSideB + 1)) << "one track";
     }},
    {"track 1's window without the lists",
     [](Json& j) {
         // All three side-A lists are needed. With one of them gone the single window of refOn,
         // refStart and refLen is used, and clamped in the same way.
         j.erase("trackRefLen");
         j["refOn"] = true;
         j["refStart"] = 1'000'000'000;
         j["refLen"] = -2;
     },
     [](const LooperRig& l) {
         EXPECT_TRUE(l.transport.trackRefOn.load(0));
         EXPECT_EQ(l.transport.trackRefStart.load(0), kLength - 1);
         EXPECT_EQ(l.transport.trackRefLen.load(0), 0);
     }},
    {"effect amounts and stages",
     [](Json& j) {
         // Amounts and slot parameters lie between 0 and 1 and the stage between 0 and 2, so a
         // stage of 9 becomes 2 and a mix of 4 becomes 1.
         j["writeFX"]["hiss"]["sane"] = 5;
         j["writeFX"]["hiss"]["mess"] = -1;
         j["inputFX"]["slot1"]["stage"] = 9;
         j["inputFX"]["slot1"]["params0"] = {{"param1", -1}, {"param2", 0.5}, {"mix", 4}};
         j["outputFX"]["slot0"]["stage"] = -1;
     },
     [](const LooperRig& l) {
         const FXState& fx = l.transport.fx;
         EXPECT_EQ(fx.writeFX.hiss.sane, 1.0f);
         EXPECT_EQ(fx.writeFX.hiss.mess, 0.0f);
         EXPECT_EQ(fx.inputFX.slot1.stage, 2);
         EXPECT_EQ(*fx.inputFX.slot1.params0, (FXSlotParams{0.0f, 0.5f, 1.0f}));
         EXPECT_EQ(fx.outputFX.slot0.stage, 0);
     }},
    {"recorded extent beyond the tape", [](Json& j) { j["writeEnds"][0] = 1'000'000'000; },
     [](const LooperRig& l) { EXPECT_EQ(l.slots.tape(0)->writeEnd(), kLength); }},
    {"negative recorded extent", [](Json& j) { j["writeEnds"][0] = -5; },
     [](const LooperRig& l) { EXPECT_EQ(l.slots.tape(0)->writeEnd(), 0); }},
};

TEST(SessionPersistence, StoredValuesAreClampedIntoRange) {
    TempDir dir;
    LooperRig source(kLength, kPersistenceRate);
    source.record(0, 100, 0.5f);
    ASSERT_TRUE(save(source, dir.path()));
    const Json saved = Json::parse(readFile(dir / "session.json"));

    for (const auto& c : kClampCases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy of the saved state, so the changes do not add up. The tape
        // files are written once and shared by all cases.
        Json edited = saved;
        c.edit(edited);
        writeFile(dir / "session.json", edited.dump());
        LooperRig target(kLength, kPersistenceRate);
        bool applied = false;
        printedBy([&] { applied = restore(target, dir.path()); });
        ASSERT_TRUE(applied);
        c.check(target);
    }
}

TEST(SessionPersistence, RecordedExtentComesFromTheListOrFromTheTape) {
    TempDir dir;
    LooperRig source(kLength, kPersistenceRate);
    source.transport.trackCount = 2;
    source.record(0, 1000, 0.5f);
    // The right channel still sounds in frame 999. A scan that looked at the left one only would
    // stop a frame too early and give 999, not 1000.
    source.slots.tape(0)->setSample(2 * 999, 0.0f); // frame 999 holds sound on the right only
    source.slots.tape(0)->setWriteEnd(5000);        // what the list says
    source.record(kPersistenceSideB + 1, 0, 0.5f);  // a tape with nothing on it
    ASSERT_TRUE(save(source, dir.path()));

    // With the list: a tape that no file replaced takes its entry too.
    {
        LooperRig target(kLength, kPersistenceRate);
        target.record(1, 3000, 0.25f);
        ASSERT_TRUE(fs::remove(dir / "session.tape.1.b"));
        // Slot 1 never had a file, so the target keeps its own tape there. Its recorded end still
        // follows the list and drops from 3000 to 77.
        editJson(dir.path(), [](Json& j) { j["writeEnds"][1] = 77; });
        ASSERT_TRUE(restore(target, dir.path()));
        EXPECT_EQ(target.slots.tape(0)->writeEnd(), 5000);
        EXPECT_EQ(target.slots.tape(1)->writeEnd(), 77);
    }
    // Without it, each loaded tape is scanned for its last frame with sound.
    {
        // Saves again, since the block above removed a tape and edited the list. Then only the
        // list is taken away.
        ASSERT_TRUE(save(source, dir.path()));
        editJson(dir.path(), [](Json& j) { j.erase("writeEnds"); });
        LooperRig target(kLength, kPersistenceRate);
        ASSERT_TRUE(restore(target, dir.path()));
        // The last sounding frame is 999, so the end is 1000 and not the 5000 that the list gave.
        // The silent tape gets 0.
        EXPECT_EQ(target.slots.tape(0)->writeEnd(), 1000);
        EXPECT_EQ(target.slots.tape(kPersistenceSideB + 1)->writeEnd(), 0);
    }
}

TEST(SessionPersistence, TapesOfALengthThatTheRateDoesNotDivideEvenlyLoadInFull) {
    // 15 frames at 44100 Hz: 15 ÷ 44100 × 44100 comes back just below 15.
    const double seconds = 15.5 / 44100;
    TempDir dir;
    LooperRig source(15, 44100);
    ASSERT_EQ(source.transport.tapeLength, 15);
    source.slots.install(kPersistenceSideB, std::make_shared<TapeBuffer>(44100, seconds));
    // Index 29 is the right channel of frame 14, the last sample of the tape. It would be lost if
    // the loaded tape came out one frame short.
    source.slots.tape(kPersistenceSideB)->setSample(29, 0.5f);
    ASSERT_TRUE(save(source, dir.path()));

    LooperRig target(15, 44100);
    ASSERT_TRUE(restore(target, dir.path()));
    ASSERT_TRUE(target.slots.tape(kPersistenceSideB));
    EXPECT_EQ(target.slots.tape(kPersistenceSideB)->length(), 15);
    EXPECT_EQ(target.slots.tape(kPersistenceSideB)->sample(29), 0.5f);
}

} // namespace
} // namespace kr
