/*
 * Exercises storage on real files: replacing a file as a whole, reading one up to a limit, keeping
 * defaults in a JSON file, and deriving folders from the program's location and the environment.
 * Tests that touch the disk work in a TempDir of their own, so counting a folder's entries is
 * enough to show leftovers. Where a wrong answer could hang or eat memory, the call runs inside
 * runBounded and prints its outcome; the assertions then look at the printed text, the finished
 * flag and the extra memory.
 */
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/ReadFile.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/HostileFiles.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace kr {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(AtomicFile, ReplacesContentsAndLeavesNoTemporaryFiles) {
    TempDir dir;
    auto file = dir / "state.json";
    // The old text is longer than the new one, so writing over it without cutting it off would
    // leave a tail and fail the comparison.
    writeFile(file, "old contents that are longer");
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("new")));
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, ReportsAFolderThatDoesNotExist) {
    TempDir dir;
    // The write does not make the folder for its caller, and the error has to name the target the
    // caller asked for.
    auto result = writeFileAtomically(dir / "missing/state.json", std::string_view("x"));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("missing/state.json"), std::string::npos);
}

TEST(AtomicFile, RemovesTheTemporariesItsInterruptedWritesLeftAndNothingElse) {
    TempDir dir;
    // A leftover is known by its exact shape: a dot, the target's name, a dot and six characters.
    const std::vector<std::string> stale = {".config.json.a1B2c3", ".config.json.XXXXXX"};
    // Each name breaks that shape somewhere: seven characters after the last dot (corrupt,
    // a1B2c3d), another target's name, or no leading dot. Matching more loosely would delete files
    // that belong to someone else.
    const std::vector<std::string> others = {".config.json.corrupt", ".index.json.a1B2c3",
                                             "config.json.a1B2c3", ".config.json.a1B2c3d",
                                             "config.json.corrupt 2"};
    for (const auto& name : stale)
        writeFile(dir / name, "left by a killed write");
    for (const auto& name : others)
        writeFile(dir / name, "not ours");
    ASSERT_TRUE(writeFileAtomically(dir / "config.json", std::string_view("{}")));
    for (const auto& name : stale)
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    for (const auto& name : others)
        EXPECT_EQ(readFile(dir / name), "not ours") << name;
}

TEST(AtomicFile, NumberedFilesNeverReplaceOneAnother) {
    TempDir dir;
    for (const char* text : {"first", "second", "third"}) {
        // The same stem and extension each time: the first write takes the plain name, later ones
        // put a number, starting at 2, between stem and extension.
        const auto written = writeNumberedFile(dir.path(), "index.unreadable", ".json", text, 0600);
        ASSERT_TRUE(written) << written.error();
    }
    EXPECT_EQ(readFile(dir / "index.unreadable.json"), "first");
    EXPECT_EQ(readFile(dir / "index.unreadable 2.json"), "second");
    EXPECT_EQ(readFile(dir / "index.unreadable 3.json"), "third");
    struct stat info {};
    ::stat((dir / "index.unreadable 3.json").c_str(), &info);
    // The mask drops the file type bits, leaving the permissions to compare with the mode passed
    // in.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3)
        << "no temporary is left";
}

TEST(ReadWholeFile, ReadsARegularFileUpToItsLimit) {
    TempDir dir;
    writeFile(dir / "ten", "0123456789");
    writeFile(dir / "empty", "");
    // The limit is inclusive: ten bytes fit a limit of 10 and fail at 9, and an empty file fits a
    // limit of 0.
    EXPECT_EQ(readWholeFile(dir / "ten", 10), "0123456789");
    EXPECT_EQ(readWholeFile(dir / "ten", 9).error(),
              "cannot read " + (dir / "ten").string() +
                  ": it holds 10 bytes, more than the 9 it can hold");
    EXPECT_EQ(readWholeFile(dir / "empty", 0), "");
    EXPECT_EQ(readWholeFile(dir / "missing").error(),
              "cannot read " + (dir / "missing").string() + ": No such file or directory");
}

TEST(ReadWholeFile, RefusesAHostileFileWithoutReadingOrWaiting) {
    // With no limit given, readWholeFile stops at 67108864 bytes, which is 64 MiB; the sparse file
    // claims 1 GiB. The others have no useful size to check, so they are refused by file type.
    const std::vector<std::pair<test::Hostile, std::string>> cases = {
        {test::Hostile::hugeSparse,
         "it holds 1073741824 bytes, more than the 67108864 it can hold"},
        {test::Hostile::linkToDevZero, "not a regular file"},
        {test::Hostile::fifo, "not a regular file"},
        {test::Hostile::folder, "Is a directory"},
    };
    TempDir dir;
    for (const auto& [kind, reason] : cases) {
        SCOPED_TRACE(test::describe(kind));
        // The kind's number goes into the name because all the cases share one folder.
        const auto file = dir / ("record" + std::to_string(static_cast<int>(kind)) + ".json");
        test::makeHostile(file, kind);
        // Opening a FIFO that has no writer normally blocks, and /dev/zero never ends, so a
        // regression here would hang or fill memory instead of failing an assertion.
        const auto run = test::runBounded([&] {
            const auto read = readWholeFile(file);
            std::printf("%s", read ? "read" : read.error().c_str());
        });
        ASSERT_TRUE(run.finished) << run.printed;
        EXPECT_EQ(run.printed, "cannot read " + file.string() + ": " + reason);
        EXPECT_LT(run.extraMemoryKiB, test::kLoaderMemoryKiB);
    }
}

TEST(UserDefaults, KeepsTypedValuesAcrossInstances) {
    TempDir dir;
    // The conf folder does not exist yet, so the store has to make it for its values to last.
    auto file = dir / "conf/defaults.json";
    {
        UserDefaults defaults(file);
        defaults.set("uiMode", std::string("legacy"));
        defaults.set("inputRouting.scenes", std::vector<int>{1, 2});
        // Dots in a key do not nest: the whole string is one key at the top level of the file.
        defaults.set("inputRouting.some.device.uid", true);
        defaults.set("library.previewLoop", 2.5);
    }
    // The first instance is gone by now, so these values can only come from the file.
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.get<std::string>("uiMode"), "legacy");
    EXPECT_EQ(defaults.get<std::vector<int>>("inputRouting.scenes"), (std::vector<int>{1, 2}));
    EXPECT_EQ(defaults.get<bool>("inputRouting.some.device.uid"), true);
    EXPECT_EQ(defaults.get<double>("library.previewLoop"), 2.5);
    EXPECT_EQ(defaults.get<int>("uiMode"), std::nullopt) << "mistyped reads give nothing";
    EXPECT_EQ(defaults.get<int>("absent"), std::nullopt);
    defaults.remove("uiMode");
    // A new instance reads the file while the old one is still alive, which shows that remove
    // writes at once and does not wait for the destructor.
    EXPECT_FALSE(UserDefaults(file).contains("uiMode"));
}

// A user may keep megabytes under one key: a reader shares the stored value
// instead of copying it, and each write lays out only what changed, in the
// file the JSON library itself would write.
TEST(UserDefaults, SharesStoredValuesAndWritesTheFileAsTheJSONLibraryLaysItOut) {
    TempDir dir;
    const auto file = dir / "defaults.json";
    UserDefaults defaults(file);
    const nlohmann::json scenes = {{"scenes", {{{"name", "two\nlines"}, {"strips", {1.5, 2}}}}}};
    defaults.setJSON("inputRouting.scenes", scenes);
    const auto shared = defaults.shared("inputRouting.scenes");
    defaults.setJSON("inputRouting.scenes", "replaced");
    EXPECT_EQ(*shared, scenes) << "a later write replaces the value, not a reader's";
    EXPECT_EQ(defaults.shared("absent"), nullptr);

    defaults.setJSON("inputRouting.scenes", scenes);
    defaults.set("uiMode", std::string("legacy"));
    defaults.set("a.first", std::vector<int>{});
    // The JSON library sorts an object's keys, so a.first is expected first although it was set
    // last. The comparison is byte for byte, indentation and the empty array included.
    EXPECT_EQ(readFile(file), nlohmann::json({{"inputRouting.scenes", scenes},
                                              {"uiMode", "legacy"},
                                              {"a.first", nlohmann::json::array()}})
                                  .dump(2));
    // Each removal takes the last key in sorted order, until the object is empty and must shrink
    // to a bare pair of braces.
    defaults.remove("uiMode");
    defaults.remove("inputRouting.scenes");
    defaults.remove("a.first");
    EXPECT_EQ(readFile(file), "{}");
}

// Whatever lies in place of the defaults file, the store starts at once on
// defaults and loses nothing: the file is moved aside under the next free
// number, a line says so, and the next write makes a new file.
TEST(UserDefaults, AFileItCannotUseIsKeptAsideUnderANumberAndTheStoreStartsOnDefaults) {
    namespace fs = std::filesystem;
    using Place = std::function<void(const fs::path&)>;
    const auto hostile = [](test::Hostile kind) -> Place {
        return [kind](const fs::path& file) { test::makeHostile(file, kind); };
    };
    // The contents are captured by value, since the returned function runs long after the argument
    // is gone.
    const auto text = [](std::string contents) -> Place {
        return [contents](const fs::path& file) { writeFile(file, contents); };
    };
    struct Placed {
        Place place;
        std::string problem; // after the file's name
        fs::file_type kept;
    };
    struct Case {
        const char* name;
        std::vector<Placed> inTurn; // one start of the store each
    };
    const std::string cannotRead = ": cannot read ";
    const std::vector<Case> cases = {
        {"1 GiB sparse",
         {{hostile(test::Hostile::hugeSparse),
           "it holds 1073741824 bytes, more than the 67108864 it can hold",
           fs::file_type::regular}}},
        {"link to /dev/zero",
         {{hostile(test::Hostile::linkToDevZero), "not a regular file", fs::file_type::symlink}}},
        {"FIFO", {{hostile(test::Hostile::fifo), "not a regular file", fs::file_type::fifo}}},
        {"folder", {{hostile(test::Hostile::folder), "Is a directory", fs::file_type::directory}}},
        {"two undecodable files in a row",
         {{text("{\"uiMode\": "), "does not decode", fs::file_type::regular},
          {text("[1, 2]"), "holds no JSON object", fs::file_type::regular}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "defaults.json";
        const auto run = test::runBounded([&] {
            // Each start ends with a good file at the path, and the next place overwrites it with
            // bad text. The second start therefore finds the name of the first copy taken and has
            // to number its own.
            for (const auto& placed : c.inTurn) {
                placed.place(file);
                UserDefaults defaults(file);
                // The truncated text names uiMode, so a store that kept part of a failed parse
                // would show up here.
                if (defaults.contains("uiMode")) std::printf("not the defaults\n");
                defaults.set("uiMode", std::string("korvalin"));
            }
        });
        ASSERT_TRUE(run.finished) << run.printed;
        EXPECT_LT(run.extraMemoryKiB, test::kLoaderMemoryKiB);
        std::istringstream lines(run.printed);
        // One line is expected per start, in order. The first copy has no number and the second
        // ends in 2: defaults.json.corrupt, then defaults.json.corrupt 2.
        for (size_t i = 0; i < c.inTurn.size(); ++i) {
            const std::string copy =
                "defaults.json.corrupt" + (i == 0 ? "" : " " + std::to_string(i + 1));
            std::string line;
            std::getline(lines, line);
            EXPECT_THAT(line, testing::StartsWith("UserDefaults: "));
            EXPECT_THAT(line, testing::HasSubstr(file.string()));
            EXPECT_THAT(line, testing::HasSubstr(c.inTurn[i].problem));
            EXPECT_THAT(line, testing::EndsWith("; kept it as " + (dir / copy).string() +
                                                " and started on defaults"));
            // symlink_status does not follow links, so the kept copy must be the link itself and
            // not what it points to.
            EXPECT_EQ(fs::symlink_status(dir / copy).type(), c.inTurn[i].kept) << copy;
        }
        // The value set after the last start is read back from the new file at the original path.
        EXPECT_EQ(UserDefaults(file).get<std::string>("uiMode"), "korvalin");
    }
}

TEST(Paths, SupportFolderFollowsHowTheProgramRuns) {
    TempDir dir;
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // A program in a system bin folder uses the user's data folder; one run from a build tree
    // keeps its data in the current folder.
    EXPECT_EQ(paths::supportDirectory("/usr/local/bin/korvalin"), dir / "Korvalin");
    EXPECT_EQ(paths::supportDirectory("/home/me/src/build/dev/korvalin"),
              std::filesystem::current_path());
    // A relative XDG_DATA_HOME counts as unset, so the path falls back to .local/share under HOME.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(paths::supportDirectory("/usr/bin/korvalin"), dir / ".local/share/Korvalin");
    EXPECT_EQ(paths::musicDirectory(), dir / "Music");
    EXPECT_EQ(paths::mobileDocumentsDirectory(), dir / "Library/Mobile Documents");
    // The environment belongs to the whole process, so the variable would otherwise reach later
    // tests.
    unsetenv("XDG_DATA_HOME");
}

TEST(Paths, ResourcesFolderFollowsHowTheProgramRuns) {
    // From a bin folder the resources are in share beside it, so /opt/kr/bin leads to
    // /opt/kr/share/korvalin; from a build tree they are next to the program.
    EXPECT_EQ(paths::resourcesDirectory("/opt/kr/bin/korvalin"), "/opt/kr/share/korvalin");
    EXPECT_EQ(paths::resourcesDirectory("/home/me/src/build/dev/korvalin"),
              "/home/me/src/build/dev/resources");
}

} // namespace
} // namespace kr
