/*
 * Covers what is kept on disk: atomic file replacement, the typed defaults store built on a JSON
 * file, and the choice of folders from the environment and the program's path. Each test works in
 * a temporary folder of its own, and persistence is checked by opening a second store on the same
 * file.
 */
#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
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
    // Longer than the new text, so that writing over it without truncation would leave a tail
    // behind.
    writeFile(file, "old contents that are longer");
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("new")));
    EXPECT_EQ(readFile(file), "new");
    // One directory entry means that only state.json itself remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, ReportsAFolderThatDoesNotExist) {
    TempDir dir;
    auto result = writeFileAtomically(dir / "missing/state.json", std::string_view("x"));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("missing/state.json"), std::string::npos);
}

TEST(UserDefaults, KeepsTypedValuesAcrossInstances) {
    TempDir dir;
    auto file = dir / "conf/defaults.json";
    {
        // The "conf" folder does not exist yet, so the store has to create it. This instance ends
        // before the next one opens, which must therefore read the file.
        UserDefaults defaults(file);
        defaults.set("uiMode", std::string("legacy"));
        defaults.set("inputRouting.scenes", std::vector<int>{1, 2});
        defaults.set("inputRouting.some.device.uid", true);
        defaults.set("library.previewLoop", 2.5);
    }
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.get<std::string>("uiMode"), "legacy");
    EXPECT_EQ(defaults.get<std::vector<int>>("inputRouting.scenes"), (std::vector<int>{1, 2}));
    EXPECT_EQ(defaults.get<bool>("inputRouting.some.device.uid"), true);
    EXPECT_EQ(defaults.get<double>("library.previewLoop"), 2.5);
    EXPECT_EQ(defaults.get<int>("uiMode"), std::nullopt) << "mistyped reads give nothing";
    EXPECT_EQ(defaults.get<int>("absent"), std::nullopt);
    defaults.remove("uiMode");
    // The first store is still alive here, so the removal must reach the file without waiting for
    // its destructor.
    EXPECT_FALSE(UserDefaults(file).contains("uiMode"));
}

TEST(UserDefaults, CorruptFileIsKeptAsideNotReplaced) {
    TempDir dir;
    auto file = dir / "defaults.json";
    // An object cut short, valid JSON that is no object, and bytes that are not UTF-8.
    for (const char* damaged : {"{\"uiMode\": ", "[1, 2]", "\xff\xfe"}) {
        writeFile(file, damaged);
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.contains("uiMode"));
        // The copy holds this round's bytes, so a later corrupt file replaces the copy of an
        // earlier one.
        EXPECT_EQ(readFile(dir / "defaults.json.corrupt"), damaged);
        defaults.set("uiMode", std::string("korvalin"));
        EXPECT_EQ(UserDefaults(file).get<std::string>("uiMode"), "korvalin");
    }
}

TEST(Paths, SupportFolderFollowsHowTheProgramRuns) {
    TempDir dir;
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(paths::supportDirectory("/usr/local/bin/korvalin"), dir / "Korvalin");
    // A program run from a build folder uses the current directory, even with XDG_DATA_HOME set.
    EXPECT_EQ(paths::supportDirectory("/home/me/src/build/dev/korvalin"),
              std::filesystem::current_path());
    // A relative path here is ignored, and the folder falls back to .local/share under HOME.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(paths::supportDirectory("/usr/bin/korvalin"), dir / ".local/share/Korvalin");
    EXPECT_EQ(paths::musicDirectory(), dir / "Music");
    EXPECT_EQ(paths::mobileDocumentsDirectory(), dir / "Library/Mobile Documents");
    unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace kr
