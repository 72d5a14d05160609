/*
 * Checks the store piece by piece, without an engine: opening from files, writing a session with
 * its preview and waveform, checking a folder before a restore, renaming, removing and loading
 * spectrum thumbnails. A fixture gives each test a temporary store folder, a main queue pumped by
 * hand and a list that holds background work until the test runs it. The store reads its index and
 * current id when it is opened, so a test writes those files first and then calls open(). The
 * probe lists and marks snapshots directly, which saves a test from running the whole operation.
 */
#include "Library/SessionSnapshots.h"

#include "Audio/Dsp.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "Platform/Time/ReferenceDate.h"
#include "State/Actions.h"
#include "State/SessionPersistence.h"
#include "support/AudioFileFixtures.h"
#include "support/ConstantTape.h"
#include "support/Eventually.h"
#include "support/HostileFiles.h"
#include "support/LooperRig.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WAVFile.h"

#include <cctype>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>

namespace kr {

// The steps of the snapshot operation that the store keeps to itself.
struct SessionSnapshotsProbe {
    // The probe stands outside the unnamed namespace because a type in there would be a different
    // one from the type that the store grants access to.
    static void setBusy(SessionSnapshots& store, bool busy) { store.busy_ = busy; }
    static void addFirst(SessionSnapshots& store, const SessionSnapshot& snapshot) {
        // Changes the list in memory only; the index file follows with persist(). New entries go
        // to the front, so the newest snapshot comes first.
        store.items_.mutate([&](auto& items) { items.insert(items.begin(), snapshot); });
    }
    static std::expected<void, std::string> persist(SessionSnapshots& store) {
        return store.persist();
    }
    static void markCurrent(SessionSnapshots& store, std::optional<UUID> id) {
        store.markCurrent(id);
    }
};

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Probe = SessionSnapshotsProbe;
using test::LooperRig;
using test::readFile;
using test::TempDir;
using test::writeFile;
using testing::HasSubstr;
using testing::StartsWith;
using SnapshotErrorKind = SessionSnapshotError::Kind;

constexpr double kRate = 48000;
constexpr double kSeconds = 0.25;
// 48000 frames a second for 0.25 seconds gives a short tape of 12000 frames, which keeps the many
// saves of these tests small.
constexpr int64_t kLength = static_cast<int64_t>(kRate * kSeconds);
// A frame is two 4-byte floats, so a tape file has 12000 * 8 = 96000 bytes, however much of it is
// recorded.
constexpr uintmax_t kTapeBytes = kLength * 8;
constexpr int64_t kSnapshotSideB = TapeSlots::kSlotCapacity;
constexpr int64_t kBins = SessionSnapshot::kWaveformBins;

test::WAVFile readPreview(const fs::path& file) {
    return test::parseWAV(readFile(file));
}

// Names and sizes of the direct entries, with a folder counted as 0. Comparing two of these maps
// finds files added, removed or resized, but not a change of content that keeps the size.
std::map<std::string, uintmax_t> sizesIn(const fs::path& folder) {
    std::map<std::string, uintmax_t> sizes;
    for (const auto& entry : fs::directory_iterator(folder))
        sizes[entry.path().filename()] = entry.is_regular_file() ? entry.file_size() : 0;
    return sizes;
}

// The fractions .25 and .5 are exact in binary, so a record that has been written as JSON and read
// back can be compared with plain equality.
SessionSnapshot record(const std::string& name) {
    return SessionSnapshot{.id = UUID::random(),
                           .name = name,
                           .createdAt = 757382400.25,
                           .duration = 1.5,
                           .waveform = std::vector<float>(kBins, 0.25f)};
}

// A store in a temporary configuration folder, with the main queue pumped by
// hand, the trash inside the folder, and background work held until run.
struct StoreFixture : testing::Test {
    void SetUp() override { MainQueue::install(&main); }
    // The installed queue is a member of the fixture, so the global pointer is taken back before
    // that member is destroyed.
    void TearDown() override { MainQueue::install(nullptr); }

    std::unique_ptr<SessionSnapshots> open() {
        // Can be called more than once in a test. Each store reads the same folder afresh, as a
        // new start of the program would, and all of them share the job list.
        return std::make_unique<SessionSnapshots>(
            root, [this](std::function<void()> work) { jobs.push_back(std::move(work)); });
    }

    void runBackgroundWork() {
        // The list is swapped for an empty one before the loop. Work that is queued meanwhile
        // waits for the next call instead of growing the vector that is being walked.
        for (auto& work : std::exchange(jobs, {}))
            work();
        // The jobs post their results to the main queue, so nothing is published until this runs.
        main.runDue();
    }

    // A listed snapshot with its folder, as the snapshot operation leaves it.
    SessionSnapshot addSnapshot(SessionSnapshots& store, const std::string& name) {
        const SessionSnapshot snapshot = record(name);
        fs::create_directories(root / snapshot.id.uppercaseText());
        // Not a session that could be restored, just a file by which the tests can follow the
        // folder to the trash.
        writeFile(root / snapshot.id.uppercaseText() / "session.json", "{}");
        Probe::addFirst(store, snapshot);
        // Writes the index too, so a store opened later on the same folder lists this snapshot.
        EXPECT_TRUE(Probe::persist(store));
        return snapshot;
    }

    fs::path folderOf(const SessionSnapshot& snapshot) const {
        return root / snapshot.id.uppercaseText();
    }

    TempDir dir;
    fs::path root = dir / "config/Snapshots";
    fs::path trash = dir / "data/Trash";
    // The desktop trash lies in the Trash folder below XDG_DATA_HOME. Pointing that variable into
    // the temporary folder keeps removed snapshots out of the real trash of whoever runs the
    // tests.
    test::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").string()};
    ManualMainQueue main;
    std::vector<std::function<void()>> jobs;
};

// ---- records, opening, index and current snapshot

TEST(SessionSnapshot, CodesAllFiveKeysWithTheIdInUpperCase) {
    // The key count guards the file format in both directions: a forgotten field and an extra one
    // would both change it. The id is checked as text because the folder names use the same
    // upper-case form.
    const SessionSnapshot snapshot = record("Session one");
    const Json json = snapshot;

    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json["id"], snapshot.id.uppercaseText());
    EXPECT_EQ(json["createdAt"], 757382400.25);
    EXPECT_EQ(json["waveform"].size(), 96u);
    EXPECT_EQ(json.get<SessionSnapshot>(), snapshot);
}

using StoreOpening = StoreFixture;

TEST_F(StoreOpening, ListsTheIndexInFileOrderWithoutCreatingAnything) {
    {
        auto absent = open();
        EXPECT_TRUE(absent->items().get().empty());
        EXPECT_FALSE(absent->currentID().get());
        EXPECT_FALSE(absent->busy().get());
        EXPECT_EQ(absent->status().get(), "");
    }
    EXPECT_FALSE(fs::exists(root)) << "opening never creates the store folder";

    // The current snapshot is the second entry here, so the test would notice a store that takes
    // the first entry for granted.
    const std::vector<SessionSnapshot> listed = {record("newer"), record("older")};
    fs::create_directories(root);
    writeFile(root / "index.json", Json(listed).dump());
    writeFile(root / "current.json", Json(listed[1].id).dump());

    auto store = open();
    EXPECT_EQ(store->items().get(), listed);
    EXPECT_EQ(store->currentID().get(), listed[1].id);
}

TEST_F(StoreOpening, TakesTheCurrentSnapshotOnlyWhenItIsOneListedId) {
    const SessionSnapshot listed = record("listed");
    // The same id in small letters must be accepted, so ids have to be compared as values and not
    // as text.
    std::string lower = listed.id.uppercaseText();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(c));
    struct Case {
        const char* what;
        std::optional<std::string> current;
        bool taken;
    };
    const Case cases[] = {
        {"missing", std::nullopt, false},
        {"listed", "\"" + listed.id.uppercaseText() + "\"", true},
        {"lower-case text of a listed id", "\"" + lower + "\"", true},
        {"an id that is not listed", "\"" + UUID::random().uppercaseText() + "\"", false},
        {"bare text", listed.id.uppercaseText(), false},
        {"a list", "[\"" + listed.id.uppercaseText() + "\"]", false},
        {"not an id", "\"current\"", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        // Starts each case from an empty folder, so that the current.json of one case can't decide
        // the next.
        fs::remove_all(root);
        fs::create_directories(root);
        writeFile(root / "index.json", Json(std::vector{listed}).dump());
        // No value means that the file is absent, which is a different case from a file that
        // exists but is empty.
        if (c.current) writeFile(root / "current.json", *c.current);
        auto store = open();
        EXPECT_EQ(store->currentID().get().has_value(), c.taken) << c.what;
    }
}

TEST_F(StoreOpening, OpensAnUnreadableIndexEmptyAndKeepsItsTextBeforeReplacingIt) {
    const Json good = record("good");
    // Both helpers start from a copy of one valid record and change a single key, so each case
    // fails for that key alone.
    const auto without = [&](const char* key) {
        Json bad = good;
        bad.erase(key);
        return bad;
    };
    const auto with = [&](const char* key, Json value) {
        Json bad = good;
        bad[key] = std::move(value);
        return bad;
    };
    // Some of the lists begin with a valid record. They must open empty as well: one bad record
    // makes the whole index unreadable, and no part of it is taken.
    const std::map<std::string, std::string> cases = {
        {"not JSON", "[{\"id\":"},
        {"an object", Json::object().dump()},
        {"no id", Json::array({good, without("id")}).dump()},
        {"no name", Json::array({without("name")}).dump()},
        {"no createdAt", Json::array({without("createdAt")}).dump()},
        {"no duration", Json::array({without("duration")}).dump()},
        {"no waveform", Json::array({without("waveform")}).dump()},
        {"id not a UUID", Json::array({good, with("id", "snapshot-1")}).dump()},
        {"id a number", Json::array({with("id", 7)}).dump()},
        {"createdAt text", Json::array({with("createdAt", "2024-01-01")}).dump()},
        {"waveform of text", Json::array({with("waveform", Json::array({"loud"}))}).dump()},
        {"name null", Json::array({with("name", nullptr)}).dump()},
    };
    for (const auto& [what, text] : cases) {
        fs::remove_all(root);
        fs::create_directories(root);
        writeFile(root / "index.json", text);
        // Names a record that is valid in itself. It must not become current, since an id counts
        // only when the list holds it.
        writeFile(root / "current.json", good["id"].dump());

        auto store = open();
        EXPECT_TRUE(store->items().get().empty()) << what;
        EXPECT_FALSE(store->currentID().get()) << what;
        EXPECT_EQ(readFile(root / "index.json"), text) << what << ": left unchanged";

        const SessionSnapshot added = record("new");
        Probe::addFirst(*store, added);
        ASSERT_TRUE(Probe::persist(*store)) << what;
        // The first write after a failed read keeps the old text under another name before the
        // index is replaced, so a damaged list can still be recovered by hand.
        EXPECT_EQ(readFile(root / "index.unreadable.json"), text) << what;
        EXPECT_EQ(Json::parse(readFile(root / "index.json")), Json(std::vector{added})) << what;
    }
}

TEST_F(StoreOpening, OpensEmptyAndQuicklyWithAHostileFileInPlaceOfTheIndexOrTheCurrentId) {
    for (const char* name : {"index.json", "current.json"}) {
        for (const auto kind : test::allHostileKinds()) {
            SCOPED_TRACE(std::string(name) + " as " + test::describe(kind));
            fs::remove_all(root);
            fs::create_directories(root);
            // A good index comes first and is then replaced or left. With the hostile file at
            // current.json the list must still show its one entry, and with the hostile file at
            // index.json it must show none.
            writeFile(root / "index.json", Json(std::vector{record("kept")}).dump());
            fs::remove(root / name);
            test::makeHostile(root / name, kind);

            // The result leaves the bounded run as printed text, which is compared below together
            // with whether the run finished and how much memory it took.
            const auto run = test::runBounded([&] {
                auto store = open();
                std::printf("%zu listed, current %s\n", store->items().get().size(),
                            store->currentID().get() ? "set" : "none");
            });
            ASSERT_TRUE(run.finished) << run.printed;
            EXPECT_EQ(run.printed, std::string(name) == "index.json" ? "0 listed, current none\n"
                                                                     : "1 listed, current none\n");
            EXPECT_LT(run.extraMemoryKiB, test::kLoaderMemoryKiB);
            // Looks at the entry itself and does not follow a link, so a link that leads nowhere
            // also counts as still in place.
            EXPECT_TRUE(fs::exists(fs::symlink_status(root / name))) << "left in place";
        }
    }
}

TEST_F(StoreOpening, KeepsOnlyTheFirstCopyOfAnUnreadableIndexAndNeverOverwritesAnOlderOne) {
    fs::create_directories(root);
    // The usual name for the kept copy is already taken, so the broken text has to go to the same
    // name with a 2.
    writeFile(root / "index.unreadable.json", "from an earlier run");
    writeFile(root / "index.json", "broken");
    auto store = open();

    Probe::addFirst(*store, record("one"));
    ASSERT_TRUE(Probe::persist(*store));
    // By the second write the index is one that the store wrote itself. It is replaced without a
    // copy, which is why no file with a 3 may appear.
    Probe::addFirst(*store, record("two"));
    ASSERT_TRUE(Probe::persist(*store));

    EXPECT_EQ(readFile(root / "index.unreadable.json"), "from an earlier run");
    EXPECT_EQ(readFile(root / "index.unreadable 2.json"), "broken");
    EXPECT_FALSE(fs::exists(root / "index.unreadable 3.json"));
    EXPECT_EQ(Json::parse(readFile(root / "index.json")).size(), 2u);
}

TEST_F(StoreOpening, WritesTheIndexCompactAndTheCurrentIdAsOneQuotedUpperCaseId) {
    auto store = open();
    const SessionSnapshot snapshot = record("Session A");
    Probe::addFirst(*store, snapshot);
    ASSERT_TRUE(Probe::persist(*store));

    const std::string index = readFile(root / "index.json");
    EXPECT_EQ(index.find('\n'), std::string::npos);
    EXPECT_EQ(index.find("\": "), std::string::npos) << "no space after a key";
    EXPECT_EQ(Json::parse(index).get<std::vector<SessionSnapshot>>(), std::vector{snapshot});

    Probe::markCurrent(*store, snapshot.id);
    EXPECT_EQ(store->currentID().get(), snapshot.id);
    EXPECT_EQ(readFile(root / "current.json"), "\"" + snapshot.id.uppercaseText() + "\"");
    // A second store on the same folder shows that the mark is read back from the file and does
    // not just live in the first store's memory.
    EXPECT_EQ(open()->currentID().get(), snapshot.id);

    Probe::markCurrent(*store, std::nullopt);
    EXPECT_FALSE(store->currentID().get());
    EXPECT_FALSE(fs::exists(root / "current.json"));
    Probe::markCurrent(*store, std::nullopt); // nothing to remove: no complaint
}

TEST_F(StoreOpening, RefusesToWriteAnIndexThatWouldNotReadBack) {
    auto store = open();
    SessionSnapshot loud = record("loud");
    // JSON has no infinity. The library writes null in its place, which can't be read as a number,
    // so a single such value would make the whole index unreadable at the next start. The store
    // has to refuse before it writes.
    loud.waveform[3] = std::numeric_limits<float>::infinity();
    Probe::addFirst(*store, loud);

    const auto written = Probe::persist(*store);
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), HasSubstr("finite"));
    EXPECT_FALSE(fs::exists(root / "index.json"));
}

TEST_F(StoreOpening, KeepsTheNewCurrentIdInMemoryWhenItsFileCannotBeWritten) {
    auto store = open(); // the store folder does not exist
    const UUID id = UUID::random();
    // Marking does not create the store folder, so the file can't be written. The id changes in
    // memory all the same and lasts as long as this store.
    Probe::markCurrent(*store, id);
    EXPECT_EQ(store->currentID().get(), id);
    EXPECT_FALSE(fs::exists(root));
}

// ---- writing the current session

struct MixCase {
    // Shown when a case fails, since all the cases run inside one test.
    const char* what;
    std::function<void(LooperRig&)> setUp;
    // Expected length of the preview in frames, which also gives the snapshot's duration.
    int64_t recorded;
    float mixLeft, mixRight; // every recorded frame of the preview mix
    // Expected factor on top of the mix. The mix values above are given without it and without the
    // soft clip, and the test applies both.
    float playVol = 1;
};

// Track 1 and, where a case uses it, track 2 hold constant values, so every
// frame of the mix is the same.
const MixCase kMixCases[] = {
    {"one centred track",
     [](LooperRig& l) { test::recordConstant(l.slots, l.transport, 0, 1000, 0.5f, -0.25f); }, 1000,
     0.5f, -0.25f},
    {"pan 1 leaves the left side empty",
     [](LooperRig& l) {
         // At pan 1 the left side is multiplied by 0 and the right side stays whole, so 0.5 and
         // 0.25 become 0 and 0.25.
         test::recordConstant(l.slots, l.transport, 0, 1000, 0.5f, 0.25f);
         l.transport.trackPans.store(0, 1.0f);
     },
     1000, 0.0f, 0.25f},
    {"pan -0.5 halves the right side",
     [](LooperRig& l) {
         // Turning to the left takes away from the right side only: 0.4 * (1 - 0.5) = 0.2, while
         // the left side stays at 0.5.
         test::recordConstant(l.slots, l.transport, 0, 1000, 0.5f, 0.4f);
         l.transport.trackPans.store(0, -0.5f);
     },
     1000, 0.5f, 0.2f},
    {"track volume",
     [](LooperRig& l) {
         // The track volume scales both sides alike: 0.5 becomes 0.25 and 0.4 becomes 0.2.
         test::recordConstant(l.slots, l.transport, 0, 1000, 0.5f, 0.4f);
         l.transport.trackVols.store(0, 0.5f);
     },
     1000, 0.25f, 0.2f},
    {"two tracks add up",
     [](LooperRig& l) {
         // The two tracks have their values swapped between the sides, so each side sums to 0.25 +
         // 0.125 = 0.375.
         l.transport.trackCount = 2;
         test::recordConstant(l.slots, l.transport, 0, 1000, 0.25f, 0.125f);
         test::recordConstant(l.slots, l.transport, 1, 1000, 0.125f, 0.25f);
     },
     1000, 0.375f, 0.375f},
    {"side B is heard when it is the current side, side A is not",
     [](LooperRig& l) {
         // Side A is recorded far louder than side B, so any of it in the mix would show at once.
         test::recordConstant(l.slots, l.transport, 0, 1000, 0.9f, 0.9f);
         test::recordConstant(l.slots, l.transport, kSnapshotSideB, 1000, 0.3f, -0.3f);
         l.transport.trackSide.store(0, 1);
     },
     1000, 0.3f, -0.3f},
    {"a muted track is left out",
     [](LooperRig& l) {
         // The muted track is the louder one. The result must be exactly the 0.2 and 0.1 of the
         // other track.
         l.transport.trackCount = 2;
         test::recordConstant(l.slots, l.transport, 0, 1000, 0.5f, 0.5f);
         l.transport.trackMuted.store(0, true);
         test::recordConstant(l.slots, l.transport, 1, 1000, 0.2f, 0.1f);
     },
     1000, 0.2f, 0.1f},
    {"a track whose current side has no tape is left out",
     [](LooperRig& l) {
         // Track 2 has a take on side A but is switched to side B, where nothing is recorded. The
         // mix must not fall back to side A.
         l.transport.trackCount = 2;
         test::recordConstant(l.slots, l.transport, 0, 1000, 0.2f, 0.1f);
         test::recordConstant(l.slots, l.transport, 1, 1000, 0.7f, 0.7f);
         l.transport.trackSide.store(1, 1);
     },
     1000, 0.2f, 0.1f},
    {"all muted: still written, silent",
     [](LooperRig& l) {
         // Muting changes what is heard and not what is recorded, so the preview still has 1000
         // frames, all of them zero.
         test::recordConstant(l.slots, l.transport, 0, 1000, 0.5f, 0.5f);
         l.transport.trackMuted.store(0, true);
     },
     1000, 0.0f, 0.0f},
    {"a loud mix is summed without a limit",
     [](LooperRig& l) {
         // 0.8 + 0.8 = 1.6 goes above full scale. The sum is kept as it is, so the waveform shows
         // 1.6, while the preview samples pass through the soft clip afterwards.
         l.transport.trackCount = 2;
         test::recordConstant(l.slots, l.transport, 0, 1000, 0.8f, -0.8f);
         test::recordConstant(l.slots, l.transport, 1, 1000, 0.8f, -0.8f);
     },
     1000, 1.6f, -1.6f},
    {"the play volume scales the preview and the waveform",
     [](LooperRig& l) {
         // The expected mix stays 0.5 and 0.25. The factor 2 is applied on top, which gives a
         // waveform peak of 1.0.
         test::recordConstant(l.slots, l.transport, 0, 1000, 0.5f, 0.25f);
         l.transport.playVol = 2;
     },
     1000, 0.5f, 0.25f, 2.0f},
    {"the whole tape",
     [](LooperRig& l) { test::recordConstant(l.slots, l.transport, 0, kLength, 0.1f, 0.2f); },
     kLength, 0.1f, 0.2f},
    {"the longest recorded tape sets the length, also beyond the track count",
     [](LooperRig& l) {
         test::recordConstant(l.slots, l.transport, 0, 100, 0.1f, 0.1f);
         l.transport.trackMuted.store(0, true);
         // Side B of track 4, although just one track is counted. It is not heard, but its 2000
         // frames outlast the 100 of track 1 and so set the length of the silent preview.
         test::recordConstant(l.slots, l.transport, kSnapshotSideB + 3, 2000, 0.6f, 0.6f);
     },
     2000, 0.0f, 0.0f},
};

using WritingSnapshots = StoreFixture;

TEST_F(WritingSnapshots, WritesTheSessionThePreviewMixAndItsWaveform) {
    for (const MixCase& c : kMixCases) {
        SCOPED_TRACE(c.what);
        // A fresh looper for each case, so that tapes, pans and mutes of one case can't reach the
        // next.
        LooperRig looper{kLength, kRate};
        c.setUp(looper);
        // Read before and after the call, so the creation time can be checked against a range
        // without a clock of its own.
        const double before = secondsSinceReferenceDate(std::chrono::system_clock::now());
        const auto written = SessionSnapshots::writeCurrent(looper.actions, root);
        const double after = secondsSinceReferenceDate(std::chrono::system_clock::now());
        ASSERT_TRUE(written) << written.error().description();
        // The result has two layers: an error or a success, and inside the success a snapshot or
        // none. None means that nothing was recorded.
        ASSERT_TRUE(*written);
        const SessionSnapshot& snapshot = **written;

        const fs::path folder = root / snapshot.id.uppercaseText();
        EXPECT_TRUE(fs::exists(folder / "session.json"));
        // The tape file has its full 96000 bytes even where just 1000 frames are recorded. The
        // recorded extent is kept in session.json.
        EXPECT_EQ(fs::file_size(folder / "session.tape"), kTapeBytes);
        EXPECT_FALSE(fs::exists(root / "index.json")) << "the list is the operation's business";
        EXPECT_THAT(snapshot.name, StartsWith("Session "));
        EXPECT_GT(snapshot.name.size(), std::string("Session ").size());
        EXPECT_GE(snapshot.createdAt, before);
        EXPECT_LE(snapshot.createdAt, after);
        EXPECT_DOUBLE_EQ(snapshot.duration, static_cast<double>(c.recorded) / kRate);

        const test::WAVFile preview = readPreview(folder / "preview.wav");
        EXPECT_EQ(preview.formatTag, 3) << "32-bit float";
        EXPECT_EQ(preview.bitsPerSample, 32);
        EXPECT_EQ(preview.channels, 2);
        EXPECT_EQ(preview.sampleRate, kRate);
        ASSERT_EQ(preview.frames(), c.recorded);
        // The mix is constant, so samples at intervals are enough: 1000 frames give 11 checks,
        // from frame 0 to frame 970.
        for (int64_t f = 0; f < c.recorded; f += 97) {
            // Left and right alternate, so frame f has its left sample at 2f and its right one at
            // 2f + 1. The play volume comes before the soft clip; the other order would give
            // different values for loud mixes.
            EXPECT_FLOAT_EQ(preview.sample(2 * f), softClip(c.playVol * c.mixLeft)) << f;
            EXPECT_FLOAT_EQ(preview.sample(2 * f + 1), softClip(c.playVol * c.mixRight)) << f;
        }
        // A waveform bin holds the larger absolute value of the two sides, after the play volume
        // but without the soft clip. The loud case therefore expects 1.6 here.
        const float peak = c.playVol * std::max(std::fabs(c.mixLeft), std::fabs(c.mixRight));
        ASSERT_EQ(snapshot.waveform.size(), 96u);
        for (float bin : snapshot.waveform)
            EXPECT_FLOAT_EQ(bin, peak);
    }
}

TEST_F(WritingSnapshots, LeavesBinsWithoutFramesAtZeroWhenLessThan96FramesAreRecorded) {
    LooperRig looper{kLength, kRate};
    // 50 frames are shared out over 96 bins. In whole numbers the first bin would end at 50 / 96 =
    // 0 and so is empty, and the second ends at 100 / 96 = 1 and gets frame 0. That leaves 50 bins
    // with a value and 46 at zero.
    test::recordConstant(looper.slots, looper.transport, 0, 50, 0.5f, 0.5f);
    const auto written = SessionSnapshots::writeCurrent(looper.actions, root);
    ASSERT_TRUE(written && *written);

    const auto& waveform = (*written)->waveform;
    EXPECT_EQ(waveform[0], 0.0f) << "bin 0 covers frames 0 ... -1";
    EXPECT_EQ(waveform[1], 0.5f);
    EXPECT_EQ(std::ranges::count(waveform, 0.5f), 50) << "each frame lands in one bin";
    EXPECT_EQ(std::ranges::count(waveform, 0.0f), 46);
    EXPECT_EQ(readPreview(root / (*written)->id.uppercaseText() / "preview.wav").frames(), 50);
}

TEST_F(WritingSnapshots, WritesNothingWhenNothingIsRecorded) {
    LooperRig looper{kLength, kRate};
    looper.transport.trackCount = 3;
    // The tape exists and holds samples, but its write end is 0. What counts as recorded is the
    // write end, so this looper has nothing to save.
    test::recordConstant(looper.slots, looper.transport, kSnapshotSideB + 1, 0, 0.5f,
                         0.5f); // samples without a recorded extent

    const auto written = SessionSnapshots::writeCurrent(looper.actions, root);

    ASSERT_TRUE(written);
    // An empty looper is a success without a snapshot and not an error, and it does not even
    // create the store folder.
    EXPECT_FALSE(*written);
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(WritingSnapshots, FailsWithAnUnknownWriteErrorWhenTheSessionCannotBeSaved) {
    LooperRig looper{kLength, kRate};
    test::recordConstant(looper.slots, looper.transport, 0, 100, 0.5f, 0.5f);
    fs::create_directories(root.parent_path());
    // A file under the name of the store folder makes the save fail on any path below it.
    writeFile(root, "a file where the store folder should be");

    const auto written = SessionSnapshots::writeCurrent(looper.actions, root);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, SnapshotErrorKind::unknownWrite);
    EXPECT_FALSE(written.error().description().empty());
}

// ---- checking a snapshot before a restore

// A saved two-track session: track 1 on side A, track 2 on both sides.
struct ValidationFixture : StoreFixture {
    // Saves one good session for each test, which the cases then damage in a single respect. Slots
    // 0, 1 and kSnapshotSideB + 1 get 100, 200 and 300 frames, so the folder holds session.tape,
    // session.tape.1 and session.tape.1.b.
    void SetUp() override {
        StoreFixture::SetUp();
        looper.transport.trackCount = 2;
        // Track 2 is active, so a case that lowers the track count to 1 has to change this as
        // well, or it would fail for the wrong reason.
        looper.transport.activeTrack = 1;
        test::recordConstant(looper.slots, looper.transport, 0, 100, 0.5f, 0.5f);
        test::recordConstant(looper.slots, looper.transport, 1, 200, 0.5f, 0.5f);
        test::recordConstant(looper.slots, looper.transport, kSnapshotSideB + 1, 300, 0.5f, 0.5f);
        ASSERT_TRUE(SessionPersistence::save(looper.transport, looper.slots, folder));
    }

    // Reads session.json, lets the caller change it and writes it back. The tape files stay as
    // they are, so a case can make the record and the tapes disagree.
    void editRecord(const std::function<void(Json&)>& edit) {
        Json state = Json::parse(readFile(folder / "session.json"));
        edit(state);
        writeFile(folder / "session.json", state.dump(2));
    }

    std::expected<void, SessionSnapshotError> validate() {
        return SessionSnapshots::validate(folder, looper.actions);
    }

    // The folder is checked against this looper: its tape length and sample rate decide what fits.
    LooperRig looper{kLength, kRate};
    fs::path folder = dir / "snapshot";
};

// One change to the saved folder and the kind of error it must lead to. An empty error means that
// the folder still has to pass.
struct ValidationCase {
    const char* what;
    std::function<void(ValidationFixture&)> change;
    std::optional<SnapshotErrorKind> error; // none: the folder passes
};

void setKey(ValidationFixture& f, const char* key, Json value) {
    f.editRecord([&](Json& s) { s[key] = value; });
}

// Removes the key altogether, which is a different case from a key whose value is wrong.
void eraseKey(ValidationFixture& f, const char* key) {
    f.editRecord([&](Json& s) { s.erase(key); });
}

// The index is a slot number, so side B of a track is reached with kSnapshotSideB added.
void setWriteEnd(ValidationFixture& f, int64_t slot, Json value) {
    f.editRecord([&](Json& s) { s["writeEnds"][slot] = value; });
}

// Cuts a file off or fills it up with zeros, so that just its size is wrong.
void resize(const fs::path& file, uintmax_t size) {
    fs::resize_file(file, size);
}

// The rows fall into three groups: values in session.json that contradict the looper or each
// other, a session.json that can't be read or decoded, and tape files that are missing or have the
// wrong size. The rows that pass mark the edge of each rule.
const ValidationCase kValidationCases[] = {
    {"as saved", [](ValidationFixture&) {}, std::nullopt},
    {"another tape length", [](auto& f) { setKey(f, "tapeLength", kLength + 1); },
     SnapshotErrorKind::corruptFile},
    {"another sample rate", [](auto& f) { setKey(f, "sampleRate", 44100.0); },
     SnapshotErrorKind::corruptFile},
    {"trackCount 0", [](auto& f) { setKey(f, "trackCount", 0); }, SnapshotErrorKind::corruptFile},
    {"trackCount 257", [](auto& f) { setKey(f, "trackCount", 257); },
     SnapshotErrorKind::corruptFile},
    {"trackCount absent", [](auto& f) { eraseKey(f, "trackCount"); },
     SnapshotErrorKind::corruptFile},
    {"trackCount 1 needs only track 1",
     [](auto& f) {
         // Track 2 is no longer counted, so its missing side A must not matter. The active track
         // has to move to 0 first, because it must stay below the track count.
         setKey(f, "trackCount", 1);
         setKey(f, "activeTrack", 0);
         fs::remove(f.folder / "session.tape.1");
     },
     std::nullopt},
    {"writeEnds absent", [](auto& f) { eraseKey(f, "writeEnds"); }, SnapshotErrorKind::corruptFile},
    {"writeEnds one short",
     [](auto& f) { f.editRecord([](Json& s) { s["writeEnds"].erase(511); }); },
     SnapshotErrorKind::corruptFile},
    {"writeEnd below 0", [](auto& f) { setWriteEnd(f, 7, -1); }, SnapshotErrorKind::corruptFile},
    {"writeEnd beyond the tape", [](auto& f) { setWriteEnd(f, 300, kLength + 1); },
     SnapshotErrorKind::corruptFile},
    {"writeEnd at the tape's end", [](auto& f) { setWriteEnd(f, 300, kLength); }, std::nullopt},
    {"activeTrack at trackCount", [](auto& f) { setKey(f, "activeTrack", 2); },
     SnapshotErrorKind::corruptFile},
    {"activeTrack below 0", [](auto& f) { setKey(f, "activeTrack", -1); },
     SnapshotErrorKind::corruptFile},
    {"activeTrack absent", [](auto& f) { eraseKey(f, "activeTrack"); }, std::nullopt},
    {"side A starts shorter than the flags",
     [](auto& f) { setKey(f, "trackRefStart", Json::array({0})); }, SnapshotErrorKind::corruptFile},
    {"side A lengths shorter than the flags",
     [](auto& f) { setKey(f, "trackRefLen", Json::array({0})); }, SnapshotErrorKind::corruptFile},
    {"side A starts short but without lengths",
     [](auto& f) {
         // The short start list fails as long as lengths are present. With the lengths gone the
         // same short list passes.
         setKey(f, "trackRefStart", Json::array({0}));
         eraseKey(f, "trackRefLen");
     },
     std::nullopt},
    {"side A lists as long as fewer flags",
     [](auto& f) {
         // All three lists have one entry for two tracks and still pass: starts and lengths are
         // measured against the flags and not against the track count.
         setKey(f, "trackRefOn", Json::array({true}));
         setKey(f, "trackRefStart", Json::array({0}));
         setKey(f, "trackRefLen", Json::array({5}));
     },
     std::nullopt},
    {"side B lengths shorter than the flags",
     [](auto& f) { setKey(f, "trackRefLenB", Json::array({0})); }, SnapshotErrorKind::corruptFile},
    {"side B starts shorter than the flags",
     [](auto& f) { setKey(f, "trackRefStartB", Json::array()); }, SnapshotErrorKind::corruptFile},
    {"no session.json", [](auto& f) { fs::remove(f.folder / "session.json"); },
     SnapshotErrorKind::unreadable},
    {"session.json not JSON", [](auto& f) { writeFile(f.folder / "session.json", "{"); },
     SnapshotErrorKind::undecodable},
    {"session.json without a required key", [](auto& f) { eraseKey(f, "headPos"); },
     SnapshotErrorKind::undecodable},
    {"side B missing where nothing was recorded",
     [](auto& f) {
         // A tape file may be absent when its write end is 0. The next case, with 5 frames
         // recorded, shows that the write end makes the difference.
         fs::remove(f.folder / "session.tape.1.b");
         setWriteEnd(f, kSnapshotSideB + 1, 0);
     },
     std::nullopt},
    {"side B missing where 5 frames were recorded",
     [](auto& f) {
         fs::remove(f.folder / "session.tape.1.b");
         setWriteEnd(f, kSnapshotSideB + 1, 5);
     },
     SnapshotErrorKind::noSuchFile},
    {"side A of track 2 missing", [](auto& f) { fs::remove(f.folder / "session.tape.1"); },
     SnapshotErrorKind::noSuchFile},
    {"side A of track 2 missing where nothing was recorded",
     [](auto& f) {
         // The rule is the same for side A: with the write end at 0 the missing file is no error,
         // while the case before, with 200 frames, is one.
         fs::remove(f.folder / "session.tape.1");
         setWriteEnd(f, 1, 0);
     },
     std::nullopt},
    {"session.tape missing", [](auto& f) { fs::remove(f.folder / "session.tape"); },
     SnapshotErrorKind::noSuchFile},
    {"session.tape missing where nothing was recorded",
     [](auto& f) {
         // The first track's file has a name without a number, so the same rule gets a case of its
         // own here.
         fs::remove(f.folder / "session.tape");
         setWriteEnd(f, 0, 0);
     },
     std::nullopt},
    {"a tape one byte short", [](auto& f) { resize(f.folder / "session.tape.1", kTapeBytes - 1); },
     SnapshotErrorKind::corruptFile},
    {"a side B tape one byte long",
     [](auto& f) { resize(f.folder / "session.tape.1.b", kTapeBytes + 1); },
     SnapshotErrorKind::corruptFile},
    {"a folder in place of a tape",
     [](auto& f) {
         // Something exists under the tape's name, so the error is a corrupt file and not a
         // missing one.
         fs::remove(f.folder / "session.tape.1");
         fs::create_directory(f.folder / "session.tape.1");
     },
     SnapshotErrorKind::corruptFile},
    {"a stray file beyond the track count",
     [](auto& f) { writeFile(f.folder / "session.tape.5", "junk"); }, std::nullopt},
    {"a snapshot made at another tape length",
     [](auto& f) {
         // A complete session from a looper with twice the tape length, 24000 frames. The old
         // folder is removed first, so that no tape of the right size remains in it.
         LooperRig longer(2 * kLength, kRate);
         test::recordConstant(longer.slots, longer.transport, 0, 100, 0.5f, 0.5f);
         fs::remove_all(f.folder);
         ASSERT_TRUE(SessionPersistence::save(longer.transport, longer.slots, f.folder));
     },
     SnapshotErrorKind::corruptFile},
};

// GoogleTest finds this function through the type of its argument and prints the case's text in
// place of the raw bytes of the struct.
void PrintTo(const ValidationCase& c, std::ostream* out) {
    *out << c.what;
}

// "side B missing where 5 frames..." -> "SideBMissingWhere5Frames..."
std::string testName(const testing::TestParamInfo<ValidationCase>& info) {
    // Test names may hold letters and digits but no spaces or points, so each run of other
    // characters is dropped and the next letter becomes a capital. "trackCount 0" turns into
    // "TrackCount0". Two texts that differ only in such characters would give the same name, which
    // GoogleTest rejects.
    std::string name;
    bool upper = true;
    for (const char c : std::string(info.param.what)) {
        // The cast is needed because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            upper = true;
            continue;
        }
        name.push_back(upper ? static_cast<char>(std::toupper(c)) : c);
        upper = false;
    }
    return name;
}

// The fixture's SetUp runs again for each case, so each change meets a freshly saved folder.
class ValidatingSnapshots : public ValidationFixture,
                            public testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidatingSnapshots, PassesOnlyAFolderTheLooperCanRestoreAndWritesNothing) {
    GetParam().change(*this);
    // Listed after the change and before the check, so a difference at the end can only come from
    // the check.
    const auto before = sizesIn(folder);

    const auto result = validate();

    if (GetParam().error) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, *GetParam().error) << result.error().description();
    } else {
        EXPECT_TRUE(result) << result.error().description();
    }
    EXPECT_EQ(sizesIn(folder), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidatingSnapshots, testing::ValuesIn(kValidationCases), testName);

// Ties the writer to the checker: a folder as the store makes it, with the preview beside the
// session files, has to pass for the same looper.
TEST_F(ValidationFixture, PassesASnapshotThatWriteCurrentMade) {
    const auto written = SessionSnapshots::writeCurrent(looper.actions, root);
    ASSERT_TRUE(written && *written);
    const auto result =
        SessionSnapshots::validate(root / (*written)->id.uppercaseText(), looper.actions);
    EXPECT_TRUE(result) << result.error().description();
}

// ---- renaming and removing

using EditingSnapshots = StoreFixture;

TEST_F(EditingSnapshots, RenamesInPlaceAndWritesTheIndex) {
    auto store = open();
    // Added first, so it ends up second in the list. The renamed entry must stay in that place.
    const SessionSnapshot older = addSnapshot(*store, "older");
    const SessionSnapshot newer = addSnapshot(*store, "newer");
    int notified = 0;
    const auto watching = store->items().subscribe([&](const auto&) { ++notified; });

    // The name is taken as it comes: the spaces around it are kept, and an empty name is allowed.
    for (const std::string name : {"  Take 3 ", ""}) {
        store->rename(older.id, name);
        ASSERT_EQ(store->items().get().size(), 2u);
        EXPECT_EQ(store->items().get()[0], newer);
        EXPECT_EQ(store->items().get()[1].name, name);
        EXPECT_EQ(Json::parse(readFile(root / "index.json"))[1]["name"], name);
    }
    // One notification for each rename, and none for subscribing.
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(store->status().get(), "");
}

TEST_F(EditingSnapshots, DoNothingWhileBusyOrForAnUnknownId) {
    auto store = open();
    const SessionSnapshot snapshot = addSnapshot(*store, "kept");
    const std::string index = readFile(root / "index.json");

    store->rename(UUID::random(), "other");
    EXPECT_EQ(store->status().get(), "");
    // Unlike rename, remove does not pass over an unknown id in silence. It finds no folder to
    // move to the trash and reports that.
    store->remove(UUID::random());
    EXPECT_EQ(store->status().get(), "DELETE FAILED") << "no folder to move";

    Probe::setBusy(*store, true);
    store->rename(snapshot.id, "renamed");
    store->remove(snapshot.id);

    // The text is still the one from the unknown id above. While busy, neither call changes the
    // status, the list or a file.
    EXPECT_EQ(store->status().get(), "DELETE FAILED") << "no new text";
    EXPECT_EQ(store->items().get(), std::vector{snapshot});
    EXPECT_EQ(readFile(root / "index.json"), index);
    EXPECT_TRUE(fs::exists(folderOf(snapshot)));
}

TEST_F(EditingSnapshots, PutsTheOldNameBackWhenTheIndexCannotBeWritten) {
    auto store = open();
    const SessionSnapshot snapshot = addSnapshot(*store, "before");
    fs::remove(root / "index.json");
    // A folder with something in it stands where the index file belongs, so no file can be moved
    // into its place.
    fs::create_directories(root / "index.json/blocked"); // the index cannot be replaced

    store->rename(snapshot.id, "after");

    // The old name has to come back in memory, or the list on screen would differ from what the
    // next start reads.
    EXPECT_EQ(store->items().get(), std::vector{snapshot});
    EXPECT_EQ(store->status().get(), "RENAME FAILED");
}

TEST_F(EditingSnapshots, RemovesToTheTrashAndForgetsTheRecordItsThumbnailAndCurrentMark) {
    auto store = open();
    const SessionSnapshot kept = addSnapshot(*store, "kept");
    const SessionSnapshot removed = addSnapshot(*store, "removed");
    // Marks the snapshot that is about to go, so the test sees the mark and its file disappear
    // with it.
    Probe::markCurrent(*store, removed.id);

    store->remove(removed.id);

    EXPECT_EQ(store->items().get(), std::vector{kept});
    EXPECT_EQ(Json::parse(readFile(root / "index.json")), Json(std::vector{kept}));
    EXPECT_FALSE(fs::exists(folderOf(removed)));
    // The trash keeps the folder under files and a note under info with the same name. The note's
    // Path line holds the original place, which a file manager needs to put the folder back.
    const fs::path trashed = trash / "files" / removed.id.uppercaseText();
    EXPECT_EQ(readFile(trashed / "session.json"), "{}");
    EXPECT_THAT(readFile(trash / "info" / (removed.id.uppercaseText() + ".trashinfo")),
                HasSubstr("Path=" + folderOf(removed).string() + "\n"));
    EXPECT_FALSE(store->currentID().get());
    EXPECT_FALSE(fs::exists(root / "current.json"));
    EXPECT_EQ(store->status().get(), "");

    Probe::markCurrent(*store, kept.id);
    // The second half removes a snapshot that is not the current one, and the mark and its file
    // have to stay.
    const SessionSnapshot other = addSnapshot(*store, "other");
    store->remove(other.id);
    EXPECT_EQ(store->currentID().get(), kept.id) << "removing another leaves the mark";
    EXPECT_TRUE(fs::exists(root / "current.json"));
}

TEST_F(EditingSnapshots, KeepsTheRecordWhenTheFolderHasVanished) {
    auto store = open();
    const SessionSnapshot snapshot = addSnapshot(*store, "vanished");
    Probe::markCurrent(*store, snapshot.id);
    // Without the folder there is nothing to move to the trash. The removal stops there, before it
    // touches the list, the index or the mark.
    fs::remove_all(folderOf(snapshot));
    const std::string index = readFile(root / "index.json");

    store->remove(snapshot.id);

    EXPECT_EQ(store->status().get(), "DELETE FAILED");
    EXPECT_EQ(store->items().get(), std::vector{snapshot});
    EXPECT_EQ(readFile(root / "index.json"), index);
    EXPECT_EQ(store->currentID().get(), snapshot.id);
}

TEST_F(EditingSnapshots, ReportsAFailedIndexWriteAfterTheFolderWasTrashed) {
    auto store = open();
    const SessionSnapshot snapshot = addSnapshot(*store, "gone");
    Probe::markCurrent(*store, snapshot.id);
    fs::remove(root / "index.json");
    fs::create_directories(root / "index.json/blocked");

    store->remove(snapshot.id);

    EXPECT_EQ(store->status().get(), "DELETE FAILED");
    // By the time the index write fails the folder is already in the trash, so the record stays
    // out of the list and is not put back as after a failed rename. The mark is dealt with after
    // the index, so it is still there.
    EXPECT_TRUE(store->items().get().empty());
    EXPECT_TRUE(fs::exists(trash / "files" / snapshot.id.uppercaseText()));
    EXPECT_EQ(store->currentID().get(), snapshot.id) << "the mark is not touched";
    EXPECT_TRUE(fs::exists(root / "current.json"));
}

// ---- spectrum thumbnails

struct SpectrumFixture : StoreFixture {
    void SetUp() override {
        StoreFixture::SetUp();
        store = open();
        // The snapshot has to exist before the audio is written, because preview() takes its path
        // from the snapshot's id.
        snapshot = addSnapshot(*store, "with preview");
        const auto audio = test::sine(24000, 2, 440, kRate);
        ASSERT_TRUE(
            test::writeAudioFile(preview(), test::kFloatWAV, static_cast<int>(kRate), 2, audio));
        // The expected result comes from the same analysis that the store uses, with 96 columns
        // and 24 bands. The tests thus check what is loaded, cached and published, and not whether
        // the spectrum itself is right.
        auto analysed = LibrarySpectrum::analyze(preview(), 96, 24);
        ASSERT_TRUE(analysed);
        expected = *analysed;
    }

    fs::path preview() const { return folderOf(snapshot) / "preview.wav"; }
    fs::path cache() const { return folderOf(snapshot) / "fft-v1.json"; }

    // Null when the store has no thumbnail for the snapshot. The pointer leads into the store's
    // own map, so it is good only until that map changes.
    const LibrarySpectrum* published() const {
        const auto& spectra = store->spectra().get();
        const auto found = spectra.find(snapshot.id);
        return found == spectra.end() ? nullptr : &found->second;
    }

    std::unique_ptr<SessionSnapshots> store;
    SessionSnapshot snapshot;
    LibrarySpectrum expected;
};

// The number of values is given separately from columns and bands, so a case can make them
// disagree. A sound cache has 96 * 24 = 2304 values.
Json cachedSpectrum(int64_t columns, int64_t bands, size_t values, Json value) {
    return Json{
        {"columns", columns}, {"bands", bands}, {"energy", Json(std::vector<Json>(values, value))}};
}

TEST_F(SpectrumFixture, TakesASoundCacheAsItIs) {
    const Json cached = cachedSpectrum(96, 24, 2304, 0.5);
    writeFile(cache(), cached.dump());
    // With the preview gone an analysis would be impossible, so a published thumbnail can only
    // come from the cache.
    fs::remove(preview()); // not needed

    store->loadSpectrum(snapshot);
    runBackgroundWork();

    ASSERT_TRUE(published());
    EXPECT_EQ(*published(), cached.get<LibrarySpectrum>());
    EXPECT_EQ(readFile(cache()), cached.dump());
}

TEST_F(SpectrumFixture, AnalysesThePreviewAndReplacesACacheThatFailsTheCheck) {
    Json oneLoud = cachedSpectrum(96, 24, 2304, 0.5);
    // The energies have to lie between 0 and 1. One value outside, or one that is no number,
    // spoils the whole cache.
    oneLoud["energy"][100] = 1.5;
    Json oneNegative = cachedSpectrum(96, 24, 2304, 0.5);
    oneNegative["energy"][0] = -0.1;
    Json notANumber = cachedSpectrum(96, 24, 2304, 0.5);
    notANumber["energy"][5] = "NaN";
    const std::map<std::string, std::optional<std::string>> cases = {
        {"no cache", std::nullopt},
        {"95 columns", cachedSpectrum(95, 24, 95 * 24, 0.5).dump()},
        {"23 bands", cachedSpectrum(96, 23, 96 * 23, 0.5).dump()},
        {"one value short", cachedSpectrum(96, 24, 2303, 0.5).dump()},
        {"a value of 1.5", oneLoud.dump()},
        {"a negative value", oneNegative.dump()},
        {"a value that is no number", notANumber.dump()},
        {"not JSON", "{\"columns\": 96"},
        {"no energy", Json{{"columns", 96}, {"bands", 24}}.dump()},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        // A new store for each case, because a store that already has the thumbnail would not load
        // it again.
        store = open();
        fs::remove(cache());
        if (text) writeFile(cache(), *text);

        store->loadSpectrum(snapshot);
        runBackgroundWork();

        ASSERT_TRUE(published());
        EXPECT_EQ(*published(), expected);
        const std::string rewritten = readFile(cache());
        EXPECT_EQ(rewritten.find('\n'), std::string::npos) << "compact";
        // The bad cache has been replaced by one that reads back as the result of the analysis, so
        // the next load can use it.
        EXPECT_EQ(Json::parse(rewritten).get<LibrarySpectrum>(), expected);
    }
}

TEST_F(SpectrumFixture, RunsOneLoadPerSnapshotAtATimeAndNoneOnceLoaded) {
    store->loadSpectrum(snapshot);
    // The first request is still waiting, so the second one adds no work.
    store->loadSpectrum(snapshot);
    EXPECT_EQ(jobs.size(), 1u);

    runBackgroundWork();
    ASSERT_TRUE(published());
    store->loadSpectrum(snapshot);
    EXPECT_TRUE(jobs.empty());
}

TEST_F(SpectrumFixture, RemembersNoFailureAndCachesNothingWhenThePreviewIsMissing) {
    fs::remove(preview());
    int notified = 0;
    const auto watching = store->spectra().subscribe([&](const auto&) { ++notified; });

    store->loadSpectrum(snapshot);
    runBackgroundWork();
    EXPECT_FALSE(published());
    EXPECT_FALSE(fs::exists(cache()));
    // A failed load publishes nothing, so nobody who watches the thumbnails is disturbed.
    EXPECT_EQ(notified, 0);

    // The failure has also released the mark of a running load. If it stayed, this request would
    // be taken for a second one and dropped.
    store->loadSpectrum(snapshot);
    EXPECT_EQ(jobs.size(), 1u) << "the next request tries again";
}

TEST_F(SpectrumFixture, AHostilePreviewGivesNoThumbnailAndNeverHangsTheQueue) {
    for (const auto kind : test::allHostileKinds()) {
        SCOPED_TRACE(test::describe(kind));
        fs::remove(preview());
        test::makeHostile(preview(), kind);
        const auto run = test::runBounded([&] {
            // The load and the delivery both run inside the bounded call, so a read that blocks or
            // grows without end shows up as a failed run and does not stop the other tests.
            store->loadSpectrum(snapshot);
            runBackgroundWork();
            std::printf(published() ? "published\n" : "none\n");
        });
        ASSERT_TRUE(run.finished) << run.printed;
        EXPECT_EQ(run.printed, "none\n");
        EXPECT_LT(run.extraMemoryKiB, test::kLoaderMemoryKiB);
        // A failed analysis must not leave a cache file, since the next load would take it as the
        // thumbnail.
        EXPECT_FALSE(fs::exists(cache()));
        fs::remove(preview());
    }
}

TEST_F(SpectrumFixture, DropsTheResultForASnapshotRemovedMeanwhile) {
    store->loadSpectrum(snapshot);
    // Runs the work without pumping the main queue, which leaves the finished result waiting. The
    // snapshot is removed in that gap, and the result then arrives for an id that is no longer
    // listed.
    for (auto& work : std::exchange(jobs, {}))
        work(); // the result waits on the main queue
    store->remove(snapshot.id);
    main.runDue();

    EXPECT_TRUE(store->spectra().get().empty());
}

TEST_F(SpectrumFixture, RemovingASnapshotDropsItsThumbnail) {
    store->loadSpectrum(snapshot);
    runBackgroundWork();
    ASSERT_TRUE(published());

    store->remove(snapshot.id);
    EXPECT_TRUE(store->spectra().get().empty());
}

TEST_F(SpectrumFixture, AnalysesOffTheMainThreadByDefault) {
    // Made without the fixture's job list, so it uses its own background queue. It opens the
    // folder that SetUp wrote and lists the snapshot from there, which matters because a result
    // for an unlisted id is dropped.
    SessionSnapshots ownQueue(root);
    ownQueue.loadSpectrum(snapshot);
    // Waits for the queue's result to arrive on the main queue.
    test::eventuallyOnMain(main, [&] { return !ownQueue.spectra().get().empty(); });
    ASSERT_EQ(ownQueue.spectra().get().size(), 1u);
    EXPECT_EQ(ownQueue.spectra().get().begin()->second, expected);
}

} // namespace
} // namespace kr
