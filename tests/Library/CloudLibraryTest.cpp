/*
 * Checks how the cloud library turns folders under a temporary HOME into a list of clips, and how
 * it fetches clips that exist only as `.icloud` placeholders. The fixtures build a folder tree,
 * start a scan or a download, and then run a hand-driven main queue until the result is published.
 * Scans and polling take injected functions, so tests can hold a walk or a pause, count the rounds
 * and collect log lines. HOME and the main queue must be set up before a library is used, and they
 * outlive it. Two tests run the walk in a forked child without root rights, because root can read
 * folders that are closed to others.
 */
#include "Library/CloudLibrary.h"

#include "Platform/Queues/ManualMainQueue.h"
#include "support/AudioFileFixtures.h"
#include "support/Eventually.h"
#include "support/LooperRig.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <atomic>
#include <functional>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;
using testing::ElementsAre;
using testing::Field;
using Time = CloudLibrary::Time;

const std::string kNimbra = std::string(CloudLibrary::kContainerPrefix) + "nimbra";

Time at(int64_t unixSeconds) {
    return Time(std::chrono::seconds(unixSeconds));
}

// A home folder of its own with the main queue installed, per test.
class HomeTest : public testing::Test {
protected:
    // `queue_` is already built when this body runs. A library held by a derived fixture is built
    // after it and destroyed before the queue is uninstalled.
    HomeTest() { MainQueue::install(&queue_); }
    ~HomeTest() override { MainQueue::install(nullptr); }

    fs::path mobile() const { return home_ / "Library/Mobile Documents"; }
    fs::path container(const std::string& app) const {
        return mobile() / (std::string(CloudLibrary::kContainerPrefix) + app);
    }
    fs::path drive(const std::string& folder) const {
        return mobile() / "com~apple~CloudDocs/korvalin" / folder;
    }
    // Takes the full name of the container folder, whereas `container()` takes the app's name and
    // adds the prefix itself.
    fs::path recordings(const std::string& container = kNimbra) const {
        return mobile() / container / "Documents/Recordings";
    }

    // A file with the given modification time, its folders made.
    static fs::path touch(const fs::path& file, std::optional<int64_t> unixSeconds = {}) {
        // The content is one letter and not real audio, which is enough because the scan lists
        // files without decoding them.
        fs::create_directories(file.parent_path());
        writeFile(file, "x");
        if (unixSeconds)
            fs::last_write_time(file, std::chrono::file_clock::from_sys(at(*unixSeconds)));
        return file;
    }

    // Scans and waits until the scan's list is published.
    void scanned(CloudLibrary& library) {
        library.scan();
        // The walk's result reaches the library through the main queue, so the wait has to run
        // that queue or `isScanning()` would stay true.
        EXPECT_TRUE(test::eventuallyOnMain(queue_, [&] { return !library.isScanning(); }));
    }

    ManualMainQueue queue_;
    TempDir home_;
    // Declared after `home_` because it reads its path. It is destroyed first, so HOME is put back
    // before the folder goes.
    test::ScopedEnv homeVariable_{"HOME", home_.path().string()};
};

class CloudLibraryTest : public HomeTest {
protected:
    std::vector<std::string> scannedIds() {
        scanned(library_);
        std::vector<std::string> ids;
        // The ids keep the order of the published list, so comparing them with ElementsAre also
        // checks the sorting.
        for (const CloudClip& clip : library_.clips().get())
            ids.push_back(clip.id);
        return ids;
    }

    CloudLibrary library_;
};

TEST_F(CloudLibraryTest, CreatingDoesNotScanAndAnEmptyHomeStillSetsTheScanTime) {
    touch(container("nimbra") / "Documents/a.wav");
    EXPECT_TRUE(library_.clips().get().empty());
    EXPECT_FALSE(library_.lastScan().get());

    // The scan now meets a missing root folder, not merely an empty one, and must still finish and
    // record its time.
    fs::remove_all(mobile());
    scanned(library_);
    EXPECT_TRUE(library_.clips().get().empty());
    EXPECT_TRUE(library_.lastScan().get());
}

TEST_F(CloudLibraryTest, BothNimbraContainersAreReadThroughTheirOwnIndex) {
    // Both containers report the app as `nimbra` and so give the same id, `nimbra/r1`. The suffix
    // is written as the custom name to tell the two clips apart; the third clip comes from the
    // walked container `other`.
    for (const std::string suffix : {"nimbra", "nimbra-ios"}) {
        const fs::path folder = recordings(std::string(CloudLibrary::kContainerPrefix) + suffix);
        touch(folder / "r1.wav");
        writeFile(folder / "index.json", R"([{"id":"r1","customName":")" + suffix + R"("}])");
        // The index alone counts: other files of the container are not looked at.
        touch(folder.parent_path() / "stray.wav");
    }
    touch(container("other") / "Documents/Live/Take.wav");
    scanned(library_);
    const auto& clips = library_.clips().get();
    ASSERT_EQ(clips.size(), 3u);
    std::vector<std::string> nimbraTitles;
    for (const CloudClip& clip : clips) {
        if (clip.app != "nimbra") {
            EXPECT_EQ(clip.app, "other");
            continue;
        }
        EXPECT_EQ(clip.id, "nimbra/r1");
        nimbraTitles.push_back(clip.title);
    }
    EXPECT_THAT(nimbraTitles, testing::UnorderedElementsAre("nimbra", "nimbra-ios"));
}

// One row of the table: an index, the files next to it and the clips expected from the two. A clip
// needs an index entry as well as either the audio file or its placeholder.
struct IndexCase {
    const char* name;
    std::string entries;            // the index's JSON
    std::vector<std::string> files; // beside the index
    // id, title, downloaded of each clip
    std::vector<std::tuple<std::string, std::string, bool>> clips;
};

TEST_F(CloudLibraryTest, IndexEntriesTable) {
    const std::vector<IndexCase> cases = {
        {"placeholder only", R"([{"id":"a"}])", {".a.wav.icloud"}, {{"nimbra/a", "a", false}}},
        {"neither file", R"([{"id":"a"}])", {}, {}},
        {"empty custom name is kept",
         R"([{"id":"a","customName":"","placeName":"P"}])",
         {"a.wav"},
         {{"nimbra/a", "", true}}},
        {"place before date",
         R"([{"id":"a","placeName":"P","createdAt":"2025-03-01T18:30:00Z"}])",
         {"a.wav"},
         {{"nimbra/a", "P", true}}},
        {"null counts as absent",
         R"([{"id":"a","customName":null,"placeName":null}])",
         {"a.wav"},
         {{"nimbra/a", "a", true}}},
        {"ids leaving the folder give nothing",
         R"([{"id":"../x"},{"id":"a/b"},{"id":""},{"id":"."},{"id":".."},{"id":"ok"}])",
         {"ok.wav"},
         {{"nimbra/ok", "ok", true}}},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty tree, so files of the row before cannot satisfy an entry
        // of this one.
        fs::remove_all(mobile());
        fs::create_directories(recordings());
        writeFile(recordings() / "index.json", c.entries);
        for (const std::string& file : c.files)
            touch(recordings() / file);
        // Would be the escaped targets of "../x" and "a/b".
        touch(recordings().parent_path() / "x.wav");
        touch(recordings() / "a/b.wav");
        scanned(library_);
        std::vector<std::tuple<std::string, std::string, bool>> got;
        for (const CloudClip& clip : library_.clips().get()) {
            got.emplace_back(clip.id, clip.title, clip.isDownloaded);
            // Dropping the 7 characters of `nimbra/` leaves the index id. The url names the real
            // file even for a placeholder: `.a.wav.icloud` gives `a.wav`.
            EXPECT_EQ(clip.url, recordings() / (clip.id.substr(7) + ".wav"));
        }
        EXPECT_EQ(got, c.clips);
    }
}

TEST_F(CloudLibraryTest, IndexFieldsAndDateTitle) {
    // The title shows local time, so the zone is fixed. 18:30 at +01:00 is 17:30 UTC, which gives
    // `Mar 1 17:30` and 1740850200 seconds.
    test::ScopedEnv zone("TZ", "UTC");
    touch(recordings() / "a.wav");
    writeFile(recordings() / "index.json",
              R"([{"id":"a","createdAt":"2025-03-01T18:30:00+01:00","durationSeconds":2.5,
                   "waveform":[0.5,1],"extra":{"ignored":true}}])");
    scanned(library_);
    ASSERT_EQ(library_.clips().get().size(), 1u);
    const CloudClip& clip = library_.clips().get()[0];
    EXPECT_EQ(clip.title, "Mar 1 17:30");
    EXPECT_EQ(clip.createdAt, at(1740850200));
    EXPECT_EQ(clip.durationSec, 2.5);
    EXPECT_THAT(clip.waveform, ElementsAre(0.5f, 1.0f));
    EXPECT_FALSE(clip.downloading);
}

// One bad entry discards the whole index, unlike an id that leaves the folder, which drops only
// its own entry. The ids show which way was taken: the index gives `nimbra/a`, the walk gives
// `nimbra/` plus the full path.
TEST_F(CloudLibraryTest, AnUndecodableIndexFallsBackToTheWalk) {
    const std::vector<std::string> indexes = {
        R"([{"id":"a","createdAt":"2025-03-01T18:30:00.5Z"}])", // fractional seconds
        R"([{"id":"a","createdAt":"2025-03-01T18:30:00"}])",    // no zone
        R"([{"id":"a","createdAt":"2025-02-30T18:30:00Z"}])",   // no such day
        R"([{"id":"a","createdAt":"3535-03-01T18:30:00Z"}])",   // past the clock's range
        R"([{"customName":"no id"}])",
        R"([{"id":"a","waveform":[1e300]}])",
        R"({"id":"a"})",
        "[{\"id\":\"a\"",
        "",
    };
    touch(recordings() / "a.wav");
    for (const std::string& index : indexes) {
        SCOPED_TRACE(index);
        writeFile(recordings() / "index.json", index);
        EXPECT_THAT(scannedIds(), ElementsAre("nimbra/" + (recordings() / "a.wav").string()));
    }
    // A missing index leads to the same walk as an undecodable one.
    fs::remove(recordings() / "index.json");
    EXPECT_THAT(scannedIds(), ElementsAre("nimbra/" + (recordings() / "a.wav").string()));
}

TEST_F(CloudLibraryTest, WalkListsFilesAndPlaceholders) {
    const fs::path docs = container("other") / "Documents";
    // The leading dot and the `.icloud` ending are taken off, so this is listed as `take3.m4a`,
    // not downloaded.
    touch(docs / ".take3.m4a.icloud");
    // With the placeholder and the file side by side, the file counts and the clip is downloaded.
    touch(docs / "both/.take4.wav.icloud");
    touch(docs / "both/take4.wav");
    // The extension is compared without regard to case, and the title keeps the capitals.
    touch(docs / "TAKE.WAV");
    // The depth limit lies between these two: three folders below Documents are still walked, a
    // fourth is not.
    touch(docs / "1/2/3/deep4.wav");
    touch(docs / "1/2/3/4/deep5.wav");
    // Inside a container a hidden folder is walked, whereas a hidden folder directly in the drive
    // folder is skipped.
    touch(docs / ".hidden/inside.aif");
    touch(docs / "notes.txt");
    touch(docs / "clip.mov");
    // Nothing is left of this name once the dot and the ending are removed, so it is no clip. The
    // folder made below shows that an audio extension alone is not enough either.
    touch(docs / ".icloud");
    fs::create_directories(docs / "x.wav");
    scanned(library_);
    std::map<std::string, std::pair<fs::path, bool>> byTitle;
    for (const CloudClip& clip : library_.clips().get()) {
        EXPECT_EQ(clip.app, "other");
        EXPECT_EQ(clip.id, "other/" + clip.url.string());
        byTitle[clip.title] = {clip.url, clip.isDownloaded};
    }
    using Entry = std::pair<const std::string, std::pair<fs::path, bool>>;
    EXPECT_THAT(byTitle, testing::UnorderedElementsAre(
                             Entry{"take3", {docs / "take3.m4a", false}},
                             Entry{"take4", {docs / "both/take4.wav", true}},
                             Entry{"TAKE", {docs / "TAKE.WAV", true}},
                             Entry{"deep4", {docs / "1/2/3/deep4.wav", true}},
                             Entry{"inside", {docs / ".hidden/inside.aif", true}}));
}

// In the drive, the first folder's name becomes the app, here `sessions`. Movies count there but
// not in an app's container, where `clip.mp4` is left out while `song.flac` is listed.
TEST_F(CloudLibraryTest, DriveFoldersAreWalkedWithMoviesButNotHiddenOnesOrLooseFiles) {
    touch(drive("sessions") / "Session 1/mix.wav");
    touch(drive("sessions") / "clip.mov");
    touch(drive("sessions") / "song.flac");
    touch(drive(".trash") / "gone.wav");
    touch(drive("loose.wav"));
    touch(container("other") / "Documents/clip.mp4");
    touch(container("other") / "Documents/song.flac");
    scanned(library_);
    std::vector<std::string> found;
    for (const CloudClip& clip : library_.clips().get())
        found.push_back(clip.app + ":" + clip.title);
    EXPECT_THAT(found, testing::UnorderedElementsAre("sessions:mix", "sessions:clip",
                                                     "sessions:song", "other:song"));
}

// Every indexed file is written just now, yet the order follows `createdAt`, and the entry without
// a date goes last instead of taking its file's time. The two entries with equal dates keep their
// order in the index.
TEST_F(CloudLibraryTest, NewestFirstStableAndUndatedLast) {
    touch(recordings() / "undated.wav");
    touch(recordings() / "old.wav");
    touch(recordings() / "new.wav");
    touch(recordings() / "same1.wav");
    touch(recordings() / "same2.wav");
    writeFile(recordings() / "index.json", R"([
        {"id":"undated"},
        {"id":"old","createdAt":"2024-01-01T00:00:00Z"},
        {"id":"same1","createdAt":"2025-01-01T00:00:00Z"},
        {"id":"new","createdAt":"2026-01-01T00:00:00Z"},
        {"id":"same2","createdAt":"2025-01-01T00:00:00Z"}])");
    // A walked clip is dated by its file's modification time. One second after `new` puts it
    // first, which shows that both sources are sorted together.
    touch(drive("x") / "walked.wav", 1767225600 + 1); // 2026-01-01 plus a second
    EXPECT_THAT(scannedIds(),
                ElementsAre("x/" + (drive("x") / "walked.wav").string(), "nimbra/new",
                            "nimbra/same1", "nimbra/same2", "nimbra/old", "nimbra/undated"));
}

TEST_F(CloudLibraryTest, ADownloadingMarkSurvivesARescanOnlyWhileTheFileIsMissing) {
    touch(recordings() / ".a.wav.icloud");
    touch(recordings() / ".b.wav.icloud");
    writeFile(recordings() / "index.json", R"([{"id":"a"},{"id":"b"}])");
    scanned(library_);
    library_.setDownloading("nimbra/a", true);
    library_.setDownloading("nimbra/b", true);
    // The placeholder of b stays in place; the real file beside it is what ends the mark at the
    // next scan.
    touch(recordings() / "b.wav");
    scanned(library_);
    const auto& clips = library_.clips().get();
    ASSERT_EQ(clips.size(), 2u);
    // Neither clip has a date, so they stay in index order: a is at 0 and b at 1.
    EXPECT_TRUE(clips[0].downloading);
    EXPECT_FALSE(clips[0].isDownloaded);
    EXPECT_FALSE(clips[1].downloading);
    EXPECT_TRUE(clips[1].isDownloaded);
}

// A walk that waits on its own thread until the test lets it go.
struct HeldWalks {
    std::atomic<bool> released{false};
    std::atomic<int> finished{0};

    CloudLibrary::Scanning scanning(std::vector<std::string>* log = nullptr) {
        return {.background =
                    [this](std::function<void()> walk) {
                        std::thread([this, walk = std::move(walk)] {
                            test::eventually([this] { return released.load(); });
                            walk();
                            // Counted after the walk has returned, so a test that sees the number
                            // knows that the walk has posted whatever it was going to post.
                            ++finished;
                        }).detach();
                    },
                .log =
                    [log](const std::string& line) {
                        if (log) log->push_back(line);
                    }};
    }
};

TEST_F(HomeTest, TheMainThreadGoesOnDuringAScanAndGetsTheListInOneStep) {
    touch(drive("takes") / "a.wav");
    touch(drive("takes") / "b.wav");
    HeldWalks walks;
    CloudLibrary library({}, walks.scanning());
    // Clips and scan time are counted separately because a scan that finds nothing new still moves
    // the time but does not publish the list again.
    int published = 0, scans = 0;
    const auto watchClips = library.clips().subscribe([&](const auto&) { ++published; });
    const auto watchScans = library.lastScan().subscribe([&](const auto&) { ++scans; });
    library.scan();
    // The walk is held, and the main queue still runs what is posted to it.
    bool ran = false;
    queue_.post([&] { ran = true; });
    queue_.runDue();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(library.isScanning());
    EXPECT_TRUE(library.clips().get().empty());
    // Asked again meanwhile: one more scan follows, not a second walk at once.
    library.scan();
    walks.released = true;
    // Waits for the second walk too: `isScanning()` alone would not show that the repeated request
    // led to a walk of its own.
    ASSERT_TRUE(test::eventuallyOnMain(queue_, [&] { return walks.finished == 2; }));
    ASSERT_TRUE(test::eventuallyOnMain(queue_, [&] { return !library.isScanning(); }));
    EXPECT_EQ(scans, 2);
    // Both clips arrived in one change; the second scan found the same list.
    EXPECT_EQ(published, 1);
    EXPECT_EQ(library.clips().get().size(), 2u);
}

TEST_F(HomeTest, ALibraryGoneDuringAScanWaitsForNothingAndGetsNothing) {
    touch(drive("takes") / "a.wav");
    HeldWalks walks;
    auto library = std::make_unique<CloudLibrary>(CloudLibrary::Polling{}, walks.scanning());
    library->scan();
    // Returns while the walk is still held: it would hang here if it waited.
    library.reset();
    walks.released = true;
    // This wait leaves the main queue alone, so anything the walk had posted would still be there
    // for `runDue()` to count below. Zero means that nothing was sent to the destroyed library.
    ASSERT_TRUE(test::eventually([&] { return walks.finished == 1; }));
    EXPECT_EQ(queue_.runDue(), 0);
}

TEST_F(HomeTest, WhatTheWalkPassesOverIsLoggedOnceAcrossScans) {
    touch(drive("takes") / "good.wav");
    // The link names itself, so following it fails and it is neither a file nor a folder. The walk
    // reports it and goes on to list `good.wav`.
    fs::create_symlink("circle.wav", drive("takes") / "circle.wav");
    std::vector<std::string> log;
    HeldWalks walks;
    // Released beforehand, so these walks run without being held.
    walks.released = true;
    CloudLibrary library({}, walks.scanning(&log));
    for (int scan = 0; scan < 2; ++scan) {
        library.scan();
        ASSERT_TRUE(test::eventuallyOnMain(queue_, [&] { return !library.isScanning(); }));
    }
    ASSERT_EQ(library.clips().get().size(), 1u);
    EXPECT_EQ(library.clips().get()[0].title, "good");
    // Exactly one line after two scans: the second meets the same link and stays silent.
    EXPECT_THAT(log, ElementsAre(testing::HasSubstr("circle.wav")));
}

// A byte that is not valid UTF-8 shows as U+FFFD (EF BF BD) in the app and the title, while the
// url keeps the raw bytes so that the file can still be opened.
TEST_F(CloudLibraryTest, NamesThatAreNotUtf8AreListedAndKeepTheirBytes) {
    struct Case {
        fs::path file;
        std::string app, title;
        fs::path url;
        bool downloaded;
    };
    // A hex escape takes in every hex digit after it. These literals work because the next
    // character, such as n, m or t, is not one.
    const std::string latin1Folder = "b\xE4nd";
    const std::vector<Case> cases = {
        {drive("takes") / "D\xE9mo.wav", "takes", "D\xEF\xBF\xBDmo", drive("takes") / "D\xE9mo.wav",
         true},
        {drive("takes") / "take\xFF.WAV", "takes", "take\xEF\xBF\xBD",
         drive("takes") / "take\xFF.WAV", true},
        {drive("takes") / ".\xE9t\xE9.m4a.icloud", "takes", "\xEF\xBF\xBDt\xEF\xBF\xBD",
         drive("takes") / "\xE9t\xE9.m4a", false},
        {drive(latin1Folder) / "x.wav", "b\xEF\xBF\xBDnd", "x", drive(latin1Folder) / "x.wav",
         true},
    };
    for (const Case& c : cases)
        touch(c.file);
    scanned(library_);
    std::vector<std::tuple<std::string, std::string, std::string, fs::path, bool>> got, want;
    for (const CloudClip& clip : library_.clips().get())
        got.emplace_back(clip.id, clip.app, clip.title, clip.url, clip.isDownloaded);
    for (const Case& c : cases)
        want.emplace_back(c.app + "/" + c.url.string(), c.app, c.title, c.url, c.downloaded);
    EXPECT_THAT(got, testing::UnorderedElementsAreArray(want));
}

TEST_F(CloudLibraryTest, LinksUpTheTreeOrToAFolderWalkedAlreadyAreNotWalked) {
    touch(drive("takes") / "a.wav");
    touch(home_ / "Music/song.wav");
    // With an empty folder name this is the drive's `korvalin` folder itself, where the links are
    // placed next to `takes`.
    const fs::path korvalin = drive("");
    fs::create_directory_symlink("/", korvalin / "root");
    fs::create_directory_symlink(home_.path(), korvalin / "home");
    fs::create_directory_symlink(".", korvalin / "itself");
    fs::create_directory_symlink("..", korvalin / "parent");
    fs::create_directory_symlink(mobile(), korvalin / "mobile");
    // A second way into a folder: it is walked once, under its own name.
    fs::create_directory_symlink("takes", korvalin / "again");
    fs::create_directory_symlink(korvalin / "takes", korvalin / "elsewhere");
    // `Music/song.wav` would appear here if the link to the home folder were followed, and `a.wav`
    // would appear more than once if a folder were walked again through a link.
    EXPECT_THAT(scannedIds(), ElementsAre("takes/" + (drive("takes") / "a.wav").string()));
}

// What `work` answers when run as an ordinary user: in a forked child that
// gives up root first, since root reads every folder; "skip" when it cannot.
std::string asOrdinaryUser(const std::function<std::string()>& work) {
    int result[2];
    if (pipe(result) != 0) return "pipe failed";
    const pid_t child = fork();
    // The child sends its answer through the pipe and leaves with `_exit`, so it neither returns
    // into the test runner nor runs its exit handlers.
    if (child == 0) {
        close(result[0]);
        const auto answer = [&](const std::string& text) {
            (void)!write(result[1], text.data(), text.size());
            _exit(0);
        };
        constexpr uid_t kNobody = 65534;
        // Groups go first and the user last, because after `setuid` the process no longer has the
        // right to change its groups.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            answer("skip");
        answer(work());
    }
    // The parent's write end must be closed, or the read loop would never see the end of the pipe.
    // Reading comes before `waitpid`, so a child with an answer larger than the pipe's buffer is
    // not left blocked.
    close(result[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(result[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    close(result[0]);
    waitpid(child, nullptr, 0);
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The walk of a tree with a folder that cannot be read: the clips found,
// sorted by title, then a line per passed-over entry.
TEST(CloudLibraryWalkTest, AnUnreadableFolderIsPassedOverAndTheWalkGoesOn) {
    const std::string walked = asOrdinaryUser([] {
        // The tree is made inside the child, after root is given up, so the ordinary user owns it
        // and may change its permissions.
        char name[] = "/tmp/korvalin-walk-XXXXXX";
        if (!mkdtemp(name)) return std::string("mkdtemp failed");
        const fs::path mobile = fs::path(name) / "Library/Mobile Documents";
        const fs::path takes = mobile / "com~apple~CloudDocs/korvalin/takes";
        for (const char* file : {"a/1.wav", "a/locked/hidden.wav", "b/2.wav", "c/d/3.wav"}) {
            fs::create_directories((takes / file).parent_path());
            writeFile(takes / file, "x");
        }
        // A folder link back up the tree is not followed.
        fs::create_directory_symlink("..", takes / "b/up");
        // Closed only after the file inside was written, as the same user could not create it
        // afterwards.
        fs::permissions(takes / "a/locked", fs::perms::none);
        const std::atomic<bool> cancelled{false};
        const CloudLibrary::Found found = CloudLibrary::collect(mobile, cancelled);
        std::vector<std::string> titles;
        for (const CloudClip& clip : found.clips)
            titles.push_back(clip.title);
        std::ranges::sort(titles);
        std::string text;
        for (const std::string& title : titles)
            text += title + ",";
        // Each passed-over entry begins a new line after the titles: `1,2,3,` and then the line
        // for `a/locked`.
        for (const std::string& line : found.passedOver)
            text += "\n" + line;
        // Without its permissions back, the folder could not be emptied and removed.
        fs::permissions(takes / "a/locked", fs::perms::owner_all);
        fs::remove_all(name);
        return text;
    });
    if (walked == "skip") GTEST_SKIP() << "cannot give up root here";
    const std::vector<std::string> lines = linesOf(walked);
    // Two lines mean one report only, so the link back up the tree is skipped without being
    // mentioned.
    ASSERT_EQ(lines.size(), 2u) << walked;
    EXPECT_EQ(lines[0], "1,2,3,");
    EXPECT_THAT(lines[1], testing::HasSubstr("a/locked"));
}

// A folder under /tmp that an ordinary user may look through, removed with
// everything in it.
struct OpenFolder {
    OpenFolder() {
        char name[] = "/tmp/korvalin-walk-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        path = name;
        // `mkdtemp` makes the folder for its owner alone. Others need read and execute rights here
        // to reach the tree after the child has changed its user.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~OpenFolder() {
        std::error_code ignored;
        // A folder gets its rights back before the iterator steps into it, so closed folders can
        // be emptied. Links are left out because `fs::permissions` follows them, and a link to `/`
        // would change the root folder.
        for (fs::recursive_directory_iterator it(path, ignored), end; it != end;
             it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Three scans as an ordinary user of a home whose drive folder links to "/",
// to the home folder and to its own parent, holds a folder nobody may read
// and a clip with a Latin-1 name. The scans stay inside the home, name the
// folder once, and the clip is listed and loads by the path the library gives.
TEST(CloudLibraryWalkTest, ScansStayInsideTheTreeAndListALatin1Clip) {
    OpenFolder tree;
    const fs::path home = tree.path / "home";
    const fs::path korvalin = home / "Library/Mobile Documents/com~apple~CloudDocs/korvalin";
    const fs::path takes = korvalin / "takes";
    const fs::path demo = takes / "D\xE9mo.wav";
    fs::create_directories(takes / "locked");
    writeFile(takes / "locked/hidden.wav", "x");
    writeFile(takes / "a.wav", "x");
    fs::create_directories(home / "Music");
    writeFile(home / "Music/song.wav", "x");
    constexpr int64_t kFrames = 4000;
    // This one is real audio, two channels of 4000 frames, because the clip is loaded at the end;
    // the other files only need to be listed or ignored.
    ASSERT_TRUE(
        test::writeAudioFile(demo, test::kFloatWAV, int(test::kRigRate), 2, test::ramp(kFrames)));
    fs::create_directory_symlink("/", korvalin / "root");
    fs::create_directory_symlink(home, korvalin / "home");
    fs::create_directory_symlink("..", korvalin / "parent");
    fs::create_directory_symlink("..", takes / "up");
    fs::permissions(takes / "locked", fs::perms::none);

    const std::string seen = asOrdinaryUser([&] {
        ManualMainQueue queue;
        MainQueue::install(&queue);
        // Set in the child only, so the parent's HOME needs no restoring.
        setenv("HOME", home.c_str(), 1);
        std::string text;
        // The walk runs inside `scan()` instead of on a thread, so a single `runDue()` after it
        // publishes the list.
        CloudLibrary library({}, {.background = [](std::function<void()> walk) { walk(); },
                                  .log = [&](const std::string& line) { text += line + "\n"; }});
        for (int scan = 0; scan < 3; ++scan) {
            library.scan();
            queue.runDue();
        }
        for (const CloudClip& clip : library.clips().get())
            text += clip.app + "|" + clip.title + "|" + clip.url.string() + "\n";
        return text;
    });
    if (seen == "skip") GTEST_SKIP() << "cannot give up root here";
    // The lines come from three scans, yet the locked folder is named once. The clips are printed
    // from the final list.
    EXPECT_THAT(linesOf(seen),
                testing::UnorderedElementsAre(
                    "library: passed over " + (takes / "locked").string() + ": Permission denied",
                    "takes|a|" + (takes / "a.wav").string(),
                    "takes|D\xEF\xBF\xBDmo|" + demo.string()));

    const std::string listed = "takes|D\xEF\xBF\xBDmo|";
    const size_t at = seen.find(listed);
    ASSERT_NE(at, std::string::npos);
    // Cuts out the path between the title and the end of the line. The pipe carried its bytes
    // unchanged, so the import gets the very path the library gave.
    const fs::path url = seen.substr(at + listed.size(), seen.find('\n', at) - at - listed.size());
    test::LooperRig rig;
    rig.actions.importFile(url);
    const auto tape = rig.slots.tape(test::slot(0, 0));
    ASSERT_TRUE(tape);
    ASSERT_EQ(tape->writeEnd(), kFrames);
    const std::vector<float> written = test::ramp(kFrames);
    // The samples are interleaved, so `2 * f` is the first channel of frame f; they must come back
    // exactly.
    for (int64_t f = 0; f < kFrames; ++f)
        ASSERT_EQ(tape->sample(2 * f), written[size_t(2 * f)]) << f;
}

// Downloads of placeholders under a home folder of their own, with a polling
// that counts instead of sleeping; a pause may wait for the test to release it.
class CloudDownloadTest : public HomeTest {
protected:
    // Shared between the test and the download's thread. The polling functions hold their own
    // shared pointer, so the counts stay valid even after the library has been destroyed.
    struct Counts {
        std::atomic<int> tests{0};
        std::atomic<int> pauses{0};
        std::atomic<bool> held{false};
        std::function<void(int)> onPause; // runs on the download's thread
    };

    CloudDownloadTest() {
        library_ = std::make_unique<CloudLibrary>(
            CloudLibrary::Polling{.fileExists =
                                      [counts = counts_](const fs::path& file) {
                                          ++counts->tests;
                                          std::error_code error;
                                          return fs::exists(file, error);
                                      },
                                  .pause =
                                      [counts = counts_] {
                                          // The pause is counted before it waits, so a test can
                                          // see that a download has reached its pause while `held`
                                          // keeps it there. Numbers start at 1.
                                          const int pause = ++counts->pauses;
                                          if (counts->onPause) counts->onPause(pause);
                                          test::eventually([&] { return !counts->held.load(); });
                                      }});
    }

    // Evicted nimbra recordings, scanned.
    void evict(const std::vector<std::string>& ids) {
        std::string entries;
        for (const std::string& id : ids) {
            touch(recordings() / ("." + id + ".wav.icloud"));
            entries += (entries.empty() ? "" : ",") + (R"({"id":")" + id + R"("})");
        }
        writeFile(recordings() / "index.json", "[" + entries + "]");
        scanned(*library_);
    }

    // The pointer leads into the published list, so it is looked up afresh after each step that
    // may change the list.
    const CloudClip* find(const std::string& id) const {
        for (const CloudClip& clip : library_->clips().get())
            if (clip.id == "nimbra/" + id) return &clip;
        return nullptr;
    }

    // Starts a download; the result lands in `result`.
    void start(const std::string& id, std::optional<bool>& result) {
        ASSERT_TRUE(find(id));
        library_->download(*find(id), [&result](bool ok) { result = ok; });
        // The mark is set within `download()` itself, before the main queue runs. `result` is held
        // by reference and must outlive the completion.
        EXPECT_TRUE(find(id)->downloading);
    }

    bool waitFor(const std::optional<bool>& result) {
        return test::eventuallyOnMain(queue_, [&] { return result.has_value(); });
    }

    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
    std::unique_ptr<CloudLibrary> library_;
};

TEST_F(CloudDownloadTest, PollsUntilTheFileArrivesOrGivesUpAfter120) {
    struct Case {
        const char* id;
        int arrivesAfterPauses; // 0: there before the first test; -1: never
        bool result;
        int tests;
        int pauses;
    };
    // Each round tests and then pauses. A file that arrives in the second pause is found by the
    // third test, giving 3 and 2; one that never arrives gives 120 of each.
    for (const Case c : {Case{"local", 0, true, 1, 0}, Case{"later", 2, true, 3, 2},
                         Case{"never", -1, false, 120, 120}}) {
        SCOPED_TRACE(c.id);
        counts_->tests = 0;
        counts_->pauses = 0;
        evict({c.id});
        const fs::path file = find(c.id)->url;
        // Made after the scan, so the clip is still listed as missing and the first test finds the
        // file without a pause.
        if (c.arrivesAfterPauses == 0) touch(file);
        counts_->onPause = [&](int pause) {
            if (pause == c.arrivesAfterPauses) touch(file);
        };
        std::optional<bool> result;
        start(c.id, result);
        ASSERT_TRUE(waitFor(result));
        EXPECT_EQ(*result, c.result);
        EXPECT_FALSE(find(c.id)->downloading);
        EXPECT_EQ(find(c.id)->isDownloaded, c.result);
        EXPECT_EQ(counts_->tests.load(), c.tests);
        EXPECT_EQ(counts_->pauses.load(), c.pauses);
        // Clears the recordings so the next id starts with only its own placeholder.
        fs::remove_all(mobile());
    }
}

TEST_F(CloudDownloadTest, TheToolGetsThePathAsOneArgumentWithoutAShell) {
    const fs::path tool = home_ / "tool dir/fetch";
    fs::create_directories(tool.parent_path());
    // The script writes its argument count and both arguments next to itself, then creates the
    // file named by the second. That file is what the first test finds, hence no pauses.
    writeFile(tool, "#!/bin/sh\n"
                    "printf '%s\\n' \"$#\" \"$1\" \"$2\" > \"$(dirname \"$0\")/args.txt\"\n"
                    ": > \"$2\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    test::ScopedEnv variable("KORVALIN_CLOUD_DOWNLOAD_TOOL", tool.string());
    // The space and the semicolon would matter to a shell: it would split the path and run `touch
    // pwned` as a command of its own.
    const std::string id = "we ird; touch pwned";
    evict({id});
    std::optional<bool> result;
    start(id, result);
    ASSERT_TRUE(waitFor(result));
    EXPECT_TRUE(*result);
    EXPECT_EQ(counts_->pauses.load(), 0);
    EXPECT_EQ(test::readFile(tool.parent_path() / "args.txt"),
              "2\ndownload\n" + (recordings() / (id + ".wav")).string() + "\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(tool.parent_path() / "pwned"));
}

TEST_F(CloudDownloadTest, ParallelDownloadsClearOnlyTheirOwnMarks) {
    evict({"a", "b"});
    counts_->held = true;
    std::optional<bool> a, b;
    start("a", a);
    // With b's file in place its first test succeeds, so b never reaches the held pause in which a
    // is waiting.
    touch(recordings() / "b.wav");
    start("b", b);
    ASSERT_TRUE(waitFor(b));
    EXPECT_TRUE(*b);
    EXPECT_TRUE(find("a")->downloading);
    EXPECT_FALSE(find("a")->isDownloaded);
    EXPECT_FALSE(find("b")->downloading);
    // No scan has run since the files were made, so the finished download itself updated the clip.
    EXPECT_TRUE(find("b")->isDownloaded);
    // Created before the release, so a's next test finds it.
    touch(recordings() / "a.wav");
    counts_->held = false;
    ASSERT_TRUE(waitFor(a));
    EXPECT_TRUE(*a);
    EXPECT_FALSE(find("a")->downloading);
    EXPECT_TRUE(find("a")->isDownloaded);
}

TEST_F(CloudDownloadTest, ALibraryGoneMidwayStillCallsTheCompletion) {
    evict({"a"});
    counts_->held = true;
    std::optional<bool> result;
    start("a", result);
    // Makes sure the download is in the middle of polling, not still about to start, when the
    // library goes.
    ASSERT_TRUE(test::eventually([&] { return counts_->pauses.load() > 0; }));
    library_.reset();
    counts_->held = false;
    ASSERT_TRUE(waitFor(result));
    // The file never arrives, so the completion reports failure, and it still comes through the
    // main queue.
    EXPECT_FALSE(*result);
}

TEST_F(CloudDownloadTest, AClipGoneFromTheListKeepsNoFlags) {
    evict({"a", "b"});
    counts_->held = true;
    std::optional<bool> result;
    start("a", result);
    // b now has the first place in the list, where a was when its download began. The end of that
    // download must not put its flags on b.
    evict({"b"}); // a rescan that no longer lists a
    touch(recordings() / "a.wav");
    counts_->held = false;
    ASSERT_TRUE(waitFor(result));
    // The caller still learns that the file arrived, although there is no clip left to mark.
    EXPECT_TRUE(*result);
    EXPECT_FALSE(find("a"));
    EXPECT_FALSE(find("b")->downloading);
}

} // namespace
} // namespace kr
