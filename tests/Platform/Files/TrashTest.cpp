/*
 * Moves items into a trash folder made inside a temporary one and checks both halves of the
 * result: the item under files and its record under info, which share one name. The failing moves
 * check that neither half is left without the other.
 */
#include "Platform/Files/Trash.h"

#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using testing::HasSubstr;
using testing::MatchesRegex;

struct TrashFixture : testing::Test {
    TempDir dir;
    fs::path trash = dir / "data/Trash";

    // Can be called again with the same name once the earlier folder has been moved away, which is
    // how two items come to compete for one name.
    fs::path folderWithFile(const std::string& name) {
        fs::create_directories(dir / "store" / name);
        writeFile(dir / "store" / name / "session.json", "{}");
        return dir / "store" / name;
    }
};

TEST_F(TrashFixture, MovesAFolderWithItsContentsAndRecordsWhereItCameFrom) {
    const fs::path item = folderWithFile("My Session");
    const auto place = moveToTrash(item, trash);

    ASSERT_TRUE(place) << place.error();
    EXPECT_EQ(*place, trash / "files/My Session");
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(readFile(*place / "session.json"), "{}");
    const std::string info = readFile(trash / "info/My Session.trashinfo");
    EXPECT_THAT(info, MatchesRegex("\\[Trash Info\\]\nPath=.*\nDeletionDate="
                                   "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"));
    // The path is percent-encoded, so the space becomes %20 while the slashes stay.
    EXPECT_THAT(info, HasSubstr("Path=" + (dir / "store").string() + "/My%20Session\n"));
    struct stat status {};
    ASSERT_EQ(::stat(trash.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(TrashFixture, GivesAnItemOfATakenNameANumberedName) {
    ASSERT_TRUE(moveToTrash(folderWithFile("A"), trash));
    const auto second = moveToTrash(folderWithFile("A"), trash);

    ASSERT_TRUE(second) << second.error();
    // Numbering starts at 2, and the record takes the same numbered name as the item.
    EXPECT_EQ(*second, trash / "files/A.2");
    EXPECT_TRUE(fs::exists(trash / "files/A"));
    EXPECT_TRUE(fs::exists(trash / "info/A.2.trashinfo"));
}

TEST_F(TrashFixture, RefusesAnItemThatDoesNotExistAndLeavesNoRecord) {
    const auto result = moveToTrash(dir / "store/gone", trash);

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("gone"));
    EXPECT_FALSE(fs::exists(trash / "info/gone.trashinfo"));
}

TEST_F(TrashFixture, LeavesTheItemAndNoRecordWhenItCannotBeMoved) {
    // A folder cannot be renamed into itself.
    const fs::path item = folderWithFile("Self");
    // The trash lies inside the item, so its folders can be made but the final rename must fail.
    // The info folder then exists and has to be empty.
    const auto result = moveToTrash(item, item / "Trash");

    ASSERT_FALSE(result);
    EXPECT_EQ(readFile(item / "session.json"), "{}");
    EXPECT_TRUE(fs::is_empty(item / "Trash/info"));
}

} // namespace
} // namespace kr
