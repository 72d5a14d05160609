/*
 * Drives a library folder view through its public calls and its visible buttons, and compares the
 * files, folders and errors it reports. Each test works in its own temporary folder. A call to
 * choose() leaves a completion in the hand-answered panels, and answer() runs it, so a panel must
 * be asked for before it is answered. Chosen folders are read back from the defaults behind the
 * look scope, and imports are seen as new tracks in the looper rig.
 */
#include "Views/Library/LibraryFolderView.h"

#include "Kit/RenderToImage.h"
#include "State/FilePanels.h"
#include "Views/ViewsApp.h"
#include "support/AudioFileFixtures.h"
#include "support/LooperRig.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QLabel>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;
using testing::ElementsAre;

// Panels the test answers by hand.
class AnsweringPanels final : public FilePanels {
public:
    void saveWAVFile(const std::string&, Completion) override { ADD_FAILURE() << "no saving"; }
    void chooseFolder(const std::string&, Completion done) override {
        asked.push_back("folder");
        pending = std::move(done);
    }
    void chooseFile(Completion done) override {
        asked.push_back("file");
        pending = std::move(done);
    }
    // The completion is moved out before it runs, so one that asks for another panel can fill
    // pending again without being overwritten. With no completion waiting, the assertion fails and
    // returns from this method, not from the calling test.
    void answer(std::optional<fs::path> path) {
        ASSERT_TRUE(pending);
        auto done = std::move(pending);
        done(std::move(path));
    }

    std::vector<std::string> asked;
    Completion pending;
};

class LibraryFolderViewTest : public testing::Test {
protected:
    std::vector<std::string> names(const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const fs::path& path : paths)
            out.push_back(path.filename().string());
        return out;
    }
    // The labels come in child order, so the expectations below also fix the order of the buttons.
    // isVisibleTo() works before the view itself is shown.
    QStringList buttons() {
        QStringList labels;
        for (QAbstractButton* button : view_.findChildren<QAbstractButton*>())
            if (button->isVisibleTo(&view_)) labels << button->text();
        return labels;
    }
    // An audio file the import decodes.
    fs::path audio(const fs::path& file) {
        fs::create_directories(file.parent_path());
        // The method returns a value, which rules out ASSERT here: a failed write is reported and
        // the path is still returned.
        EXPECT_TRUE(test::writeAudioFile(file, test::kPCM16WAV, 8000, 2, test::ramp(400)));
        return file;
    }

    QApplication& app_ = test::viewsApp();
    test::LookScope look_;
    TempDir folder_;
    AnsweringPanels panels_;
    test::LooperRig rig_;
    // Declared last, so it is destroyed before the rig and the panels it points to.
    LibraryFolderView view_{&rig_.actions, &panels_};
};

TEST_F(LibraryFolderViewTest, BrowsingListsDirectAudioFilesInNaturalOrder) {
    // One byte of text is no audio, so the listing must go by the extension, in either case.
    // Digits compare as numbers, which puts take9 before Take10.
    for (const char* name : {"Take10.wav", "take9.WAV", "LOOP.WAV", "loop.flac", "notes.txt",
                             ".hidden.aif", "a.mp3", "b.m4a", "c.caf", "d.aiff"})
        writeFile(folder_ / name, "x");
    writeFile(folder_ / "sub/inner.wav", "x");
    // A directory is expected in the list too when its name ends like an audio file.
    fs::create_directories(folder_ / "dir.wav");
    view_.browse(folder_.path());
    EXPECT_THAT(names(view_.files()),
                ElementsAre(".hidden.aif", "a.mp3", "b.m4a", "c.caf", "d.aiff", "dir.wav",
                            "LOOP.WAV", "take9.WAV", "Take10.wav"));
    EXPECT_EQ(view_.error(), "");
}

TEST_F(LibraryFolderViewTest, AFolderChosenTwiceIsStoredOnceAndBrowsed) {
    writeFile(folder_ / "one.wav", "x");
    view_.show();
    EXPECT_THAT(buttons(), ElementsAre("+ FOLDER", "IMPORT"));
    EXPECT_TRUE(view_.findChild<QLabel*>() != nullptr);
    // The second round answers with the same path: two panels are asked for, one path is stored.
    for (int time = 0; time < 2; ++time) {
        view_.choose(true);
        panels_.answer(folder_.path());
    }
    EXPECT_THAT(panels_.asked, ElementsAre("folder", "folder"));
    EXPECT_EQ(look_.defaults().get<std::vector<std::string>>(LibraryFolderView::kKey),
              std::vector<std::string>{folder_.path().string()});
    EXPECT_THAT(names(view_.files()), ElementsAre("one.wav"));
    const QString folderName = QString::fromStdString(folder_.path().filename().string()).toUpper();
    EXPECT_THAT(buttons(), ElementsAre("+ FOLDER", "IMPORT", folderName, "one"));

    // A new view reads the stored folder when shown.
    LibraryFolderView again(nullptr, &panels_);
    again.show();
    EXPECT_EQ(again.folders(), std::vector<fs::path>{folder_.path()});
    // The folders are stored but not which one was browsed, so the new view lists no files until
    // browse().
    EXPECT_TRUE(again.files().empty());
}

TEST_F(LibraryFolderViewTest, ADeletedFolderKeepsTheListUntilABrowseSucceeds) {
    const fs::path gone = folder_ / "gone";
    fs::create_directories(gone);
    writeFile(gone / "a.wav", "x");
    view_.browse(gone);
    fs::remove_all(gone);
    view_.browse(gone);
    EXPECT_EQ(view_.error(), "FOLDER UNAVAILABLE");
    EXPECT_THAT(names(view_.files()), ElementsAre("a.wav"));
    // The parent folder holds no audio files by now, so this browse succeeds with an empty list
    // and clears the error.
    view_.browse(folder_.path());
    EXPECT_EQ(view_.error(), "");
    EXPECT_TRUE(view_.files().empty());

    view_.choose(true);
    panels_.answer(fs::path("relative/folder"));
    EXPECT_EQ(view_.error(), "FOLDER COULD NOT BE KEPT");
    // The refused relative path must leave no key behind, not even an empty list.
    EXPECT_FALSE(look_.defaults().contains(LibraryFolderView::kKey));
}

TEST_F(LibraryFolderViewTest, AnythingButAnArrayOfPathsCountsAsNoFolders) {
    for (const nlohmann::json& stored :
         {nlohmann::json(3), nlohmann::json("/tmp"), nlohmann::json::array({"/tmp", 4})}) {
        // One wrong entry voids the whole array: "/tmp" beside 4 gives no folders, rather than
        // "/tmp" alone.
        look_.defaults().setJSON(LibraryFolderView::kKey, stored);
        view_.load();
        EXPECT_TRUE(view_.folders().empty()) << stored.dump();
    }
}

TEST_F(LibraryFolderViewTest, ChosenAndListedFilesGoToTheActiveTrack) {
    // The track the rig starts with is taken off: one import makes trackCount 2, the second makes
    // it 3.
    const auto imports = [&] { return rig_.transport.trackCount - 1; };
    view_.choose(false);
    panels_.answer(audio(folder_ / "picked.wav"));
    EXPECT_EQ(imports(), 1);
    view_.choose(false);
    // An answer without a path imports nothing.
    panels_.answer(std::nullopt);
    EXPECT_EQ(imports(), 1);
    audio(folder_ / "listed.wav");
    view_.browse(folder_.path());
    view_.show();
    for (QAbstractButton* button : view_.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&view_) && button->text() == "listed") button->click();
    EXPECT_EQ(imports(), 2);
}

} // namespace
} // namespace kr
