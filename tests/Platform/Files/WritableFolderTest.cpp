#include "Platform/Files/WritableFolder.h"

#include "Platform/Text/PrintOnce.h"
#include "support/PrintedBy.h"
#include "support/TempDir.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

size_t entries(const fs::path& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), {}));
}

TEST(WritableFolder, AMissingFolderIsMadeAndTheProbeLeavesNothingBehind) {
    TempDir dir;
    const fs::path folder = dir / ".local/share/Korvalin";
    EXPECT_FALSE(probeWritableFolder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(entries(folder), 0u);

    writeFile(folder / "session.json", "the user's");
    EXPECT_FALSE(probeWritableFolder(folder));
    EXPECT_EQ(entries(folder), 1u);
    EXPECT_EQ(readFile(folder / "session.json"), "the user's");
}

// A file where a folder of the path should be stops root too.
TEST(WritableFolder, AFolderThatCannotBeMadeSaysWhyAndTouchesNothing) {
    TempDir dir;
    writeFile(dir / "home", "a file, not a folder");
    const std::error_code error = probeWritableFolder(dir / "home/.config/Korvalin");
    EXPECT_TRUE(error == std::errc::not_a_directory) << error.message();
    EXPECT_EQ(readFile(dir / "home"), "a file, not a folder");
}

// Mode 555 stops an ordinary user only: the probe runs in a forked child
// that gives up root first. The child's exit status is the probe's error.
TEST(WritableFolder, AFolderOfMode555IsNotWritableForItsUser) {
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / "kept");
    fs::permissions(home, fs::perms(0555));
    constexpr uid_t kNobody = 65534;
    // The temporary folder is its creator's alone: the child must reach into it.
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    // Their own home, as the user found it.
    if (geteuid() == 0) (void)!::chown(home.c_str(), kNobody, kNobody);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(255);
        const std::error_code existing = probeWritableFolder(home);
        const std::error_code missing = probeWritableFolder(home / ".local/share/Korvalin");
        _exit(existing.value() == missing.value() ? existing.value() : 254);
    }
    int status = 0;
    waitpid(child, &status, 0);
    fs::permissions(home, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 255) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(WEXITSTATUS(status), EACCES);
    EXPECT_EQ(entries(home), 1u);
}

TEST(PrintOnce, ALinePrintedBeforeIsNotPrintedAgain) {
    const std::string line = "Warning: cannot write " + TempDir().path().string();
    EXPECT_EQ(test::printedBy([&] {
                  printOnce(line);
                  printOnce(line);
                  printOnce(line + " again");
                  printOnce(line);
              }),
              line + "\n" + line + " again\n");
}

} // namespace
} // namespace kr
