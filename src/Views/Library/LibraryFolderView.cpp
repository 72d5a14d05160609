/*
 * Keeps a list of folders in the user defaults and shows them as buttons, followed by the audio
 * files of the folder browsed last. The stored list is the source: keep writes it, load reads it
 * back into folders_, and browse fills files_ from the disk. Both then call rebuildList, which
 * makes the buttons anew from those two members. Failures are not thrown but shown in the error
 * line through setError.
 */
#include "Views/Library/LibraryFolderView.h"

#include "Kit/VXBackdrop.h"
#include "Platform/Settings/UserDefaults.h"
#include "State/Actions.h"
#include "Theme/VX.h"
#include "Views/Controls/LibraryText.h"
#include "Views/Controls/QtFilePanels.h"
#include "Views/Library/KitButton.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace kr {
namespace {

using LibraryText::label;

namespace fs = std::filesystem;

// Lower case and without the dot, the form that listed() brings a file's extension into.
constexpr std::array<std::string_view, 6> kListedExts{"wav", "aif", "aiff", "caf", "m4a", "mp3"};

// Goes by the name alone: "Take.WAV" gives ".WAV", then ".wav", then "wav", which is listed. The
// empty extension must return first, since substr(1) throws on an empty text.
bool listed(const fs::path& file) {
    std::string ext = file.extension().string();
    if (ext.empty()) return false;
    // tolower is undefined for negative values, so each byte goes in as unsigned char.
    std::ranges::transform(ext, ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::ranges::find(kListedExts, std::string_view(ext).substr(1)) != kListedExts.end();
}

std::vector<fs::path> storedFolders() {
    const auto stored =
        UserDefaults::standard().get<std::vector<std::string>>(LibraryFolderView::kKey);
    return stored ? std::vector<fs::path>(stored->begin(), stored->end()) : std::vector<fs::path>{};
}

} // namespace

LibraryFolderView::LibraryFolderView(Actions* actions, FilePanels* panels, QWidget* parent)
    : QWidget(parent), actions_(actions) {
    // Panels passed in stay the caller's and must outlive the view; only the ones made here are
    // owned.
    if (!panels) {
        ownPanels_ = std::make_unique<QtFilePanels>(this);
        panels = ownPanels_.get();
    }
    panels_ = panels;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* buttons = new QHBoxLayout;
    const QFont buttonFont = VX::textFont(11, VXWeight::semibold);
    buttons->addWidget(
        new KitButton("+ FOLDER", buttonFont, 6, VX::accent, [this] { choose(true); }));
    buttons->addWidget(
        new KitButton("IMPORT", buttonFont, 6, VX::accent, [this] { choose(false); }));
    buttons->addStretch(1);
    column->addLayout(buttons);
    errorLine_ = label({}, VX::textFont(11, VXWeight::regular), VX::drop, this);
    errorLine_->hide();
    column->addWidget(errorLine_);

    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(8);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(list_);
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns autofill on for its widget, so this has to come after it for
    // the background to show through.
    list_->setAutoFillBackground(false);
    column->addWidget(vxWell(scroll, this), 1);
    rebuildList();
}

LibraryFolderView::~LibraryFolderView() = default;

// Reads the defaults at each showing, so folders stored elsewhere in the meantime appear.
void LibraryFolderView::showEvent(QShowEvent*) {
    load();
}

void LibraryFolderView::load() {
    folders_ = storedFolders();
    rebuildList();
}

// Collects into a local list and replaces files_ only at the end. When the folder can't be opened,
// or reading breaks off halfway, the error line appears and the earlier files stay listed.
void LibraryFolderView::browse(const fs::path& folder) {
    std::error_code failure;
    fs::directory_iterator it(folder, failure);
    std::vector<fs::path> found;
    for (const fs::directory_iterator end; !failure && it != end; it.increment(failure))
        if (listed(it->path())) found.push_back(it->path());
    if (failure) {
        setError("FOLDER UNAVAILABLE");
        return;
    }
    // The C locale compares code points and ignores numeric mode: English rules then.
    const QLocale system = QLocale::system();
    QCollator collator(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
    // Digits compare as numbers, so "take 2" comes before "take 10". Names that compare equal keep
    // the order the directory gave them.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::ranges::stable_sort(found, [&](const fs::path& a, const fs::path& b) {
        return collator.compare(QString::fromStdString(a.filename().string()),
                                QString::fromStdString(b.filename().string())) < 0;
    });
    files_ = std::move(found);
    setError({});
    rebuildList();
}

void LibraryFolderView::choose(bool folder) {
    auto answered = [this, folder](std::optional<fs::path> chosen) {
        // No answer means the dialog was cancelled: nothing changes, not even the error line.
        if (!chosen) return;
        if (!folder) {
            if (actions_) actions_->importFile(*chosen);
            return;
        }
        keep(*chosen);
    };
    if (folder)
        panels_->chooseFolder("", std::move(answered));
    else
        panels_->chooseFile(std::move(answered));
}

void LibraryFolderView::keep(const fs::path& folder) {
    // A relative path would mean another folder once the working directory changes, so only
    // absolute ones are stored.
    if (folder.empty() || folder.is_relative()) {
        setError("FOLDER COULD NOT BE KEPT");
        return;
    }
    std::vector<fs::path> stored = storedFolders();
    if (std::ranges::find(folders_, folder) == folders_.end()) {
        stored.push_back(folder);
        std::vector<std::string> texts;
        for (const fs::path& path : stored)
            texts.push_back(path.string());
        UserDefaults::standard().set(kKey, texts);
    }
    // Loading comes first so that the folder has its button even if browsing it then fails.
    load();
    browse(folder);
}

void LibraryFolderView::chooseFile(const fs::path& file) {
    if (actions_) actions_->importFile(file);
}

void LibraryFolderView::setError(std::string error) {
    error_ = std::move(error);
    errorLine_->setText(QString::fromStdString(error_));
    errorLine_->setVisible(!error_.empty());
}

void LibraryFolderView::rebuildList() {
    // A button may be what asked for the rebuild: let it finish its click.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        // The stretch at the end has no widget, only an item. Deleting a layout item leaves its
        // widget alive, which is why the widget is dealt with separately.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Shown at once, not when the event loop next runs.
    const auto add = [this](QWidget* widget) {
        listLayout_->addWidget(widget, 0, Qt::AlignLeft);
        widget->show();
    };
    const QFont folderFont = VX::textFont(12, VXWeight::semibold);
    const QFont fileFont = VX::textFont(12, VXWeight::regular);
    for (const fs::path& folder : folders_) {
        const QString name = QString::fromStdString(folder.filename().string()).toUpper();
        // Upper case is for the label only; the click browses the captured path as it was stored.
        add(new KitButton(name, folderFont, 8, VX::accent, [this, folder] { browse(folder); }));
    }
    for (const fs::path& file : files_)
        add(new KitButton(QString::fromStdString(file.stem().string()), fileFont, 8, VX::accent,
                          [this, file] { chooseFile(file); }));
    if (folders_.empty())
        add(label("Add a folder, or import an audio file.", VX::textFont(12, VXWeight::regular),
                  VX::muted, list_));
    listLayout_->addStretch(1);
}

} // namespace kr
