/*
 * Checks how unwritable storage is reported, using real folders under a temporary home. One call
 * tries the data and the settings folder, prints a line with the system's reason for each that
 * fails, and returns the status text, or no value when both work. The second test covers the path
 * shortening that the status text shows.
 */
#include "App/StorageCheck.h"

#include "support/PrintedBy.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

namespace fs = std::filesystem;

// A file stands where the folders should be: no write there, even as root.
TEST(StorageCheck, EachFolderThatCannotBeWrittenIsPrintedAndGivesAStatusLine) {
    test::TempDir dir;
    test::writeFile(dir / "file", "");
    const fs::path writable = dir / "data", blocked = dir / "file/data";
    const fs::path defaults = dir / "config", blockedDefaults = dir / "file/config";
    // With the home set to the temporary folder, the status can be expected as "~/file/data",
    // while the printed line keeps the full path.
    const test::ScopedEnv home("HOME", dir.path().string());
    struct Case {
        fs::path data, defaults;
        std::optional<std::string> status;
        std::string printed;
    };
    const std::string cannot = "Storage: cannot write in " + dir.path().string();
    const Case cases[] = {
        {writable, defaults, std::nullopt, ""},
        {blocked, defaults, "SESSION WILL NOT BE SAVED: CANNOT WRITE ~/file/data",
         cannot + "/file/data: Not a directory; the session will not be saved\n"},
        {blocked, blockedDefaults,
         "SESSION WILL NOT BE SAVED: CANNOT WRITE ~/file/data\n"
         "SETTINGS WILL NOT BE KEPT: CANNOT WRITE ~/file/config",
         cannot + "/file/data: Not a directory; the session will not be saved\n" + cannot +
             "/file/config: Not a directory; the settings will not be kept\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        std::optional<std::string> status;
        // One call yields both results: the lambda stores the status while its output is captured,
        // so the status is compared only afterwards.
        EXPECT_EQ(test::printedBy([&] { status = StorageCheck::warning(c.data, c.defaults); }),
                  c.printed);
        EXPECT_EQ(status, c.status);
    }
    // The test itself never creates this folder; the check did, in the first case.
    EXPECT_TRUE(fs::is_directory(writable)) << "made";
    EXPECT_TRUE(fs::is_empty(writable)) << "the probe is gone";
}

TEST(StorageCheck, AFolderInsideTheHomeIsShownFromTilde) {
    struct Case {
        const char* home;
        const char* folder;
        const char* shown;
    };
    // The match must end at a folder boundary: "/home/meg" begins with "/home/me" but stays whole.
    // A trailing slash on the home changes nothing, and a home of "/" shortens no path.
    const Case cases[] = {
        {"/home/me", "/home/me/.local/share/Korvalin", "~/.local/share/Korvalin"},
        {"/home/me/", "/home/me/.config/Korvalin", "~/.config/Korvalin"},
        {"/home/me", "/home/me", "~"},
        {"/home/me", "/home/meg/.config/Korvalin", "/home/meg/.config/Korvalin"},
        {"/home/me", "/srv/korvalin", "/srv/korvalin"},
        {"/", "/srv/korvalin", "/srv/korvalin"},
    };
    for (const Case& c : cases) {
        const test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(StorageCheck::shownFolder(c.folder), c.shown) << c.home << " " << c.folder;
    }
}

} // namespace
} // namespace kr
