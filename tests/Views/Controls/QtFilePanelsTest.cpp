/*
 * Opens the save and folder panels on the offscreen platform, answers the Qt dialog from code and
 * checks what reaches the completion. Each test follows the same order: open a panel, find its
 * dialog, accept or reject it, then settle() so that the dialog is deleted before the next step.
 */
#include "Views/Controls/QtFilePanels.h"

#include "Views/QtTestApp.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QFileDialog>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;

// The one file dialog on screen.
QFileDialog* openDialog() {
    std::vector<QFileDialog*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            found.push_back(dialog);
    // More than one visible dialog would mean an earlier one was left open. Callers assert on the
    // result, as it is null when there is none.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? nullptr : found.front();
}

class QtFilePanelsTest : public testing::Test {
protected:
    QtFilePanelsTest() { test::qtApp(); }

    // Runs until the dialog that was answered has gone.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Counts the calls as well as keeping the path: `chosen` starts out empty, so a cancel could
    // not otherwise be told from no answer.
    FilePanels::Completion record() {
        return [this](std::optional<fs::path> path) {
            ++answers;
            chosen = std::move(path);
        };
    }

    test::TempDir folder_;
    QtFilePanels panels;
    int answers = 0;
    std::optional<fs::path> chosen;
};

TEST_F(QtFilePanelsTest, SaveProposesTheNameAndAnswersWithTheChosenFile) {
    panels.saveWAVFile("Korvalin-2024-03-05_142233.wav", record());
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), "wav");
    dialog->setDirectory(QString::fromStdString(folder_.path().string()));
    dialog->selectFile("take.wav");
    // The call is virtual, so QFileDialog's own accept still runs. take.wav does not exist yet, so
    // no question about overwriting holds it up.
    static_cast<QDialog*>(dialog)->accept(); // public there
    settle();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(chosen, folder_ / "take.wav");
    // Hidden widgets count too, so this fails if the dialog was merely closed and not deleted.
    EXPECT_EQ(QApplication::topLevelWidgets().count(), 0);
}

TEST_F(QtFilePanelsTest, FolderPanelShowsTheMessageAndACancelAnswersNothing) {
    panels.chooseFolder("Choose a folder to export the session into", record());
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Choose a folder to export the session into");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->reject();
    settle();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(chosen, std::nullopt);

    panels.chooseFolder("Choose a folder to export the session into", record());
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->setDirectory(QString::fromStdString(folder_.path().string()));
    // With nothing selected, the answer is the directory the dialog shows.
    static_cast<QDialog*>(dialog)->accept(); // public there
    settle();
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(chosen, folder_.path());
}

} // namespace
} // namespace kr
