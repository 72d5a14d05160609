#pragma once

#include "State/FilePanels.h"

#include <QPointer>
#include <QWidget>

class QFileDialog;

namespace kr {

// The desktop's file dialogs as the exports' panels. Each opens without
// blocking, modal to the parent window when there is one.
class QtFilePanels final : public FilePanels {
public:
    explicit QtFilePanels(QWidget* parent = nullptr) : parent_(parent) {}

    void saveWAVFile(const std::string& suggestedName, Completion done) override;
    void chooseFolder(const std::string& message, Completion done) override;
    void chooseFile(Completion done) override;

private:
    // Opens the dialog; it answers once and then goes away.
    static void open(QFileDialog* dialog, Completion done);

    QPointer<QWidget> parent_;
};

} // namespace kr
