/*
 * Asks for a file or folder through a QFileDialog and hands the outcome to a completion, as a path
 * or as nothing. The public methods only set up the dialog; open then connects the answer before
 * showing it, and returns without waiting.
 */
#include "Views/Controls/QtFilePanels.h"

#include "Views/Controls/LocalPath.h"

#include <QFileDialog>
#include <utility>

namespace kr {

void QtFilePanels::saveWAVFile(const std::string& suggestedName, Completion done) {
    auto* dialog = new QFileDialog(parent_);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("WAV audio (*.wav)"));
    // A name typed without a suffix gets this one, so "take" is returned as "take.wav".
    dialog->setDefaultSuffix(QStringLiteral("wav"));
    dialog->selectFile(QString::fromStdString(suggestedName));
    open(dialog, std::move(done));
}

void QtFilePanels::chooseFolder(const std::string& message, Completion done) {
    auto* dialog = new QFileDialog(parent_);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowTitle(QString::fromStdString(message));
    open(dialog, std::move(done));
}

void QtFilePanels::chooseFile(Completion done) {
    auto* dialog = new QFileDialog(parent_);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    open(dialog, std::move(done));
}

void QtFilePanels::open(QFileDialog* dialog, Completion done) {
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, done = std::move(done)](int result) {
                         const QStringList chosen = dialog->selectedFiles();
                         // The dialog is still emitting its signal here, so it is deleted later,
                         // from the event loop.
                         dialog->deleteLater();
                         // Cancelling also calls done, with no path, so the caller learns that the
                         // request has ended.
                         if (result == QDialog::Accepted && !chosen.isEmpty())
                             done(localPath(chosen.front()));
                         else
                             done(std::nullopt);
                     });
    dialog->open();
}

} // namespace kr
