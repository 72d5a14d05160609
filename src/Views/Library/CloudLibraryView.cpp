/*
 * Builds the library panel in one of two shapes, fixed at construction: a single clips view when
 * there is no snapshot store, otherwise a column of header, tab buttons, content and loop box. A
 * tab click goes through setLibraryTab to showTab, which swaps the content widget for a new one
 * from makeContent. Contents come and go with the tab, so the filter text and the loop setting
 * live in the panel and are handed to the contents that use them.
 */
#include "Views/Library/CloudLibraryView.h"

#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Library/SessionSnapshots.h"
#include "Theme/VX.h"
#include "Views/Library/CloudClipsContent.h"
#include "Views/Library/KitButton.h"
#include "Views/Library/LibraryFolderView.h"
#include "Views/Library/SessionSnapshotList.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <utility>

namespace kr {
namespace {

constexpr int kHeaderButtonSize = 28;
const char* const kTabNames[] = {"COLLECTIONS", "KORVALIN", "FOLDERS"};

// A plain child widget leaves its background unpainted unless autofill is on, so the Window colour
// needs both.
void paintOn(QWidget* widget, const QColor& fill, const QColor& text) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, fill);
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
}

KitButton* headerButton(const QString& label, const QString& help, std::function<void()> action) {
    auto* button =
        new KitButton(label, VX::textFont(18, VXWeight::regular), 0, VX::accent, std::move(action));
    button->setToolTip(help);
    button->setFixedSize(kHeaderButtonSize, kHeaderButtonSize);
    return button;
}

} // namespace

CloudLibraryView::CloudLibraryView(CloudLibrary& library, Actions* actions,
                                   SessionSnapshots* snapshots,
                                   std::function<void(const std::filesystem::path&)> onSendToKerfin,
                                   QWidget* parent)
    : QWidget(parent), library_(library), actions_(actions), snapshots_(snapshots),
      onSendToKerfin_(std::move(onSendToKerfin)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // Without a store neither tabs_ nor loop_ is filled in; setLibraryTab returns early in that
    // case, so showTab is not reached with null buttons.
    if (!snapshots_) {
        content_ = new CloudClipsContent(library_, actions_, filter_, true, this);
        column_->addWidget(content_);
        return;
    }
    buildTabbed();
}

CloudLibraryView::~CloudLibraryView() = default;

void CloudLibraryView::buildTabbed() {
    paintOn(this, VX::bg, VX::text);
    column_->setContentsMargins(10, 10, 10, 10);
    column_->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->addWidget(
        headerButton("蔵", "Collapse library", [this] { showPanel_.set(!showPanel_.get()); }));
    auto* title = new QLabel("LIBRARY", this);
    title->setFont(VX::textFont(14, VXWeight::semibold));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(headerButton("+", "Keep this session, then start a new one",
                                   [this] { snapshots_->perform(true); }));
    column_->addLayout(header);

    auto* tabRow = new QHBoxLayout;
    tabRow->setSpacing(4);
    for (int tab = 0; tab < 3; ++tab) {
        tabs_[tab] = new KitButton(kTabNames[tab], VX::textFont(11, VXWeight::semibold), 6,
                                   VX::accent, [this, tab] { setLibraryTab(tab); });
        tabRow->addWidget(tabs_[tab]);
    }
    tabRow->addStretch(1);
    column_->addLayout(tabRow);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 4, 0, 0);
    loop_ = new QCheckBox("LOOP PREVIEW", this);
    loop_->setFont(VX::textFont(12, VXWeight::semibold));
    loop_->setToolTip("Repeat library preview playback");
    QPalette palette = loop_->palette();
    palette.setColor(QPalette::WindowText, VX::accentHi);
    palette.setColor(QPalette::ButtonText, VX::accentHi);
    loop_->setPalette(palette);
    // Set before toggled is connected, so taking over the stored value does not write it back.
    loop_->setChecked(loopPreview_.get());
    vandrelCursorContext(loop_, VandrelCursorContext::interactive);
    connect(loop_, &QCheckBox::toggled, this, [this](bool on) { loopPreview_.set(on); });
    // The box writes the setting and the setting writes the box; this comes to rest because
    // toggled is emitted only when the checked state really changes. The cast gives null while
    // another tab is open, which has no loop to tell.
    watchLoop_ = loopPreview_.subscribe([this](bool on) {
        loop_->setChecked(on);
        if (auto* list = dynamic_cast<SessionSnapshotList*>(content_.data()))
            list->setLoopPreview(on);
    });
    bottom->addWidget(loop_);
    bottom->addStretch(1);
    column_->addLayout(bottom);

    watchBusy_ = snapshots_->busy().subscribe([this](bool busy) { setEnabled(!busy); });
    // A store that is already busy must disable the panel now, not at its next change.
    setEnabled(!snapshots_->busy().get());
    showTab();
}

void CloudLibraryView::setLibraryTab(int tab) {
    if (tab == libraryTab_ || !snapshots_) return;
    libraryTab_ = tab;
    showTab();
}

QWidget* CloudLibraryView::makeContent() {
    if (libraryTab_ == 1) return new CloudClipsContent(library_, actions_, filter_, false);
    if (libraryTab_ == 0)
        return new SessionSnapshotList(*snapshots_, loopPreview_.get(), onSendToKerfin_);
    return new LibraryFolderView(actions_);
}

void CloudLibraryView::showTab() {
    if (content_) {
        // The old content may be what asked for the change: let it finish its event.
        content_->hide();
        // Must leave the layout before the insertion below: with it gone, index 2 is the bottom
        // row's place, and the new content pushes that row down.
        column_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = makeContent();
    // After the header and the tab row, before the bottom row.
    column_->insertWidget(2, content_, 1);
    content_->show();
    // Follows makeContent's rule for other numbers: tab 7 opens the folders and so lights the
    // third button.
    const int shown = libraryTab_ == 0 || libraryTab_ == 1 ? libraryTab_ : 2;
    for (int tab = 0; tab < 3; ++tab)
        tabs_[tab]->setActive(tab == shown);
}

} // namespace kr
