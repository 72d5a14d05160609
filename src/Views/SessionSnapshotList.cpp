/*
 * Lists the store's snapshots, one row each, and holds what the store does not: which row is
 * expanded, which is being renamed, the preview player and the delete question. Store changes and
 * most row callbacks end in refresh(), which reuses rows by snapshot ID and puts them in the
 * store's order. The player is made when the list is first shown and is stopped when it is hidden.
 * Spectra are requested only for rows in view, so scrolling, resizing, showing and refreshing each
 * check again.
 */
#include "Views/SessionSnapshotList.h"

#include "Kit/VXBackdrop.h"
#include "Library/SessionSnapshots.h"
#include "Theme/VX.h"
#include "Views/CircleMark.h"
#include "Views/KitButton.h"
#include "Views/LibraryText.h"
#include "Views/SessionSnapshotRow.h"
#include "Views/SnapshotGraph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <algorithm>
#include <utility>

namespace kr {
namespace {

using LibraryText::label;

// The current session while it is saved as no snapshot; takes no clicks.
class CurrentSessionRow final : public QWidget {
public:
    explicit CurrentSessionRow(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        row->addWidget(new CircleMark(7, VX::accentHi, this));
        row->addWidget(
            label("CURRENT SESSION", VX::textFont(12, VXWeight::semibold), VX::accentHi, this));
        row->addStretch(1);
        row->addWidget(label("UNSAVED", VX::textFont(10, VXWeight::regular), VX::accentHi, this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), VX::withOpacity(VX::accentHi, 0.3));
    }
};

} // namespace

SessionSnapshotList::SessionSnapshotList(
    SessionSnapshots& store, bool loopPreview,
    std::function<void(const std::filesystem::path&)> onSendToKerfin,
    SessionLibraryPlayer::Environment playerEnvironment, QWidget* parent)
    : QWidget(parent), store_(store), loopPreview_(loopPreview),
      onSendToKerfin_(std::move(onSendToKerfin)), playerEnvironment_(std::move(playerEnvironment)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* take = new KitButton("TAKE SNAPSHOT", VX::textFont(12, VXWeight::semibold), 8, VX::accent,
                               [this] { store_.perform(false); });
    take->setToolTip("Keep the whole session and continue here");
    column->addWidget(take, 0, Qt::AlignLeft);
    status_ = label({}, VX::textFont(11, VXWeight::regular), VX::accentHi, this);
    column->addWidget(status_);

    auto* list = new QWidget;
    rowsLayout_ = new QVBoxLayout(list);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    currentRow_ = new CurrentSessionRow(list);
    // This row keeps layout index 0 even while hidden; refresh() counts on it when it places the
    // snapshots from index 1.
    rowsLayout_->addWidget(currentRow_);
    empty_ = label("Record something, then take a snapshot.\n+ keeps your take and starts fresh.",
                   VX::textFont(12, VXWeight::regular), VX::muted, list);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 12, 0, 12);
    rowsLayout_->addWidget(empty_);
    rowsLayout_->addStretch(1);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(list);
    scroll_->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    // Scrolling brings in rows whose spectra have not been asked for yet.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { requestVisibleSpectra(); });
    column->addWidget(vxWell(scroll_, this), 1);

    const auto changed = [this](const auto&) { refresh(); };
    watchItems_ = store_.items().subscribe(changed);
    watchCurrent_ = store_.currentID().subscribe(changed);
    watchSpectra_ = store_.spectra().subscribe(changed);
    watchStatus_ = store_.status().subscribe(changed);
    refresh();
}

// The box is a child of this widget, so the base destructor would delete it only after the members
// its finished handler uses are gone. Deleting it here comes first.
SessionSnapshotList::~SessionSnapshotList() {
    if (confirmation_) delete confirmation_.data();
}

SessionSnapshotRow* SessionSnapshotList::row(const UUID& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

// The result points into the store's own list, so it holds only until the items change; look it up
// again by ID instead of keeping it.
const SessionSnapshot* SessionSnapshotList::item(const UUID& id) const {
    const auto& items = store_.items().get();
    const auto found = std::ranges::find(items, id, &SessionSnapshot::id);
    return found == items.end() ? nullptr : &*found;
}

// The callbacks hold the ID and not the snapshot, because a row outlives changes to its item.
SessionSnapshotRow* SessionSnapshotList::makeRow(const UUID& id) {
    // Wraps an action so that the snapshot is looked up at the moment of the call; if it has left
    // the store by then, nothing happens.
    const auto withItem = [this, id](auto action) {
        return [this, id, action] {
            if (const SessionSnapshot* snapshot = item(id)) action(*snapshot);
        };
    };
    SessionSnapshotRow::Calls calls{
        .toggleSelected =
            [this, id] {
                // Clicking the expanded row collapses it; clicking another moves the expansion
                // there, so at most one row is open.
                selected_ = selected_ == id ? std::nullopt : std::optional(id);
                refresh();
            },
        .startRename =
            [this, id] {
                renaming_ = id;
                refresh();
            },
        .rename = [this, id](const std::string& name) { store_.rename(id, name); },
        .endRename =
            [this] {
                renaming_.reset();
                refresh();
            },
        .restore = withItem([this](const SessionSnapshot& snapshot) {
            // The preview stops before the session is replaced.
            stopPreview();
            store_.perform(false, snapshot);
        }),
        .sendToKerfin =
            [this, id] {
                stopPreview();
                if (onSendToKerfin_)
                    onSendToKerfin_(store_.directory() / id.uppercaseText() / "preview.wav");
            },
        .askDelete = withItem([this](const SessionSnapshot& snapshot) { askDelete(snapshot); }),
        .togglePreview = withItem([this](const SessionSnapshot& snapshot) {
            // Rows can exist before the list is first shown, and there is no player until then.
            if (player_) player_->toggle(snapshot, store_.directory());
        }),
        .seek =
            [this, id](double fraction) {
                const SessionSnapshot* snapshot = item(id);
                if (player_ && snapshot) player_->seek(*snapshot, store_.directory(), fraction);
            },
    };
    auto* row = new SessionSnapshotRow(std::move(calls));
    // May pass null here; makePlayer() hands the player to the rows that already exist.
    row->setPlayer(player_.get());
    return row;
}

// Brings the rows in line with the store and with selected_ and renaming_. Rows for known IDs are
// kept, so only new snapshots cost a new widget.
void SessionSnapshotList::refresh() {
    const auto& items = store_.items().get();
    const auto& current = store_.currentID().get();
    status_->setText(QString::fromStdString(store_.status().get()));
    status_->setVisible(!store_.status().get().empty());
    currentRow_->setVisible(!current);
    empty_->setVisible(items.empty());
    std::map<UUID, SessionSnapshotRow*> kept;
    for (size_t index = 0; index < items.size(); ++index) {
        const SessionSnapshot& snapshot = items[index];
        // For a new ID the map inserts a null pointer, and the reference lets the next line fill
        // that same entry.
        SessionSnapshotRow*& row = rows_[snapshot.id];
        if (!row) row = makeRow(snapshot.id);
        const auto& spectra = store_.spectra().get();
        const auto spectrum = spectra.find(snapshot.id);
        row->present(snapshot,
                     {.current = current == snapshot.id,
                      .expanded = selected_ == snapshot.id,
                      .editing = renaming_ == snapshot.id},
                     spectrum == spectra.end() ? std::nullopt : std::optional(spectrum->second));
        // Taking the row out and putting it back moves it to its place in the store's order. Item
        // 0 goes to layout index 1, after the current-session row.
        rowsLayout_->removeWidget(row);
        rowsLayout_->insertWidget(static_cast<int>(index) + 1, row);
        row->show();
        kept[snapshot.id] = row;
    }
    // What is left over belongs to snapshots no longer in the store. Deletion is deferred because
    // refresh() can run inside a row's own callback. Forgetting the ID in spectraAsked_ lets its
    // spectrum be requested again should the snapshot return.
    for (auto& [id, row] : rows_)
        if (!kept.contains(id)) {
            row->hide();
            row->deleteLater();
            spectraAsked_.erase(id);
        }
    rows_ = std::move(kept);
    requestVisibleSpectra();
}

void SessionSnapshotList::showEvent(QShowEvent* event) {
    // A spontaneous event comes from the window system, as when a minimised window is restored; it
    // needs neither a player nor the loop setting. A newly made player does not have that setting
    // yet, so it is passed on after makePlayer().
    if (!event->spontaneous()) {
        if (!player_) makePlayer();
        setLoopPreview(loopPreview_);
    }
    requestVisibleSpectra();
}

void SessionSnapshotList::hideEvent(QHideEvent* event) {
    // A minimised window still shows the list.
    if (!event->spontaneous()) stopPreview();
}

// The value is remembered even without a player, and showEvent() applies it later.
void SessionSnapshotList::setLoopPreview(bool loopPreview) {
    loopPreview_ = loopPreview;
    if (player_) player_->setLooping(loopPreview);
}

void SessionSnapshotList::makePlayer() {
    player_ = std::make_unique<SessionLibraryPlayer>(playerEnvironment_);
    const auto changed = [this](const auto&) { showPreview(); };
    watchPreview_ = player_->id().subscribe(changed);
    watchPlaying_ = player_->playing().subscribe(changed);
    // The light changes only the previewed row's graph, so that alone is repainted. A change of ID
    // or of playing goes to all rows, since the row previewed before must drop its display too.
    watchLight_ = player_->light().subscribe([this](const auto&) {
        if (const auto& id = player_->id().get())
            if (SessionSnapshotRow* previewed = row(*id)) previewed->graph()->update();
    });
    for (const auto& [id, row] : rows_)
        row->setPlayer(player_.get());
}

void SessionSnapshotList::stopPreview() {
    if (player_) player_->stop();
}

void SessionSnapshotList::showPreview() {
    for (const auto& [id, row] : rows_)
        row->showPreview();
}

void SessionSnapshotList::resizeEvent(QResizeEvent*) {
    requestVisibleSpectra();
}

// Requests the spectrum of each row that is at least partly in view and has not been asked for.
// While hidden it does nothing, and showEvent() calls it again.
void SessionSnapshotList::requestVisibleSpectra() {
    if (!isVisible()) return;
    // New or moved rows have no final geometry until their layout has run, and would be tested at
    // the wrong place. The outer layout goes first, as it sizes the scroll area.
    layout()->activate();
    scroll_->widget()->layout()->activate();
    const QRect shown = scroll_->viewport()->rect();
    for (const auto& [id, row] : rows_) {
        if (spectraAsked_.contains(id)) continue;
        // In viewport coordinates: scrolled down by 300, a row at y = 250 with height 100 starts
        // at −50 and still counts as visible.
        const QRect area(row->mapTo(scroll_->viewport(), QPoint(0, 0)), row->size());
        if (!area.intersects(shown)) continue;
        if (const SessionSnapshot* snapshot = item(id)) {
            // Marked before the call, so that a refresh it may bring about does not ask for the
            // same spectrum again.
            spectraAsked_.insert(id);
            store_.loadSpectrum(*snapshot);
        }
    }
}

// The snapshot is copied because the answer comes after this call has returned, when the reference
// may no longer hold. An earlier question still open is deleted, so there is one box at a time.
void SessionSnapshotList::askDelete(const SessionSnapshot& snapshot) {
    deleting_ = snapshot;
    if (confirmation_) delete confirmation_.data();
    auto* box = new QMessageBox(QMessageBox::NoIcon, "Delete session?",
                                QString::fromStdString(snapshot.name) +
                                    " will move to Trash. Your current take stays here.",
                                QMessageBox::NoButton, this);
    box->addButton("Cancel", QMessageBox::RejectRole);
    QPushButton* confirm = box->addButton("Delete", QMessageBox::DestructiveRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        // Cancelling or closing the box falls through to the reset and leaves the snapshot alone.
        // A preview is stopped only if it plays the snapshot being deleted, and before the store
        // removes it.
        if (box->clickedButton() == confirm && deleting_) {
            if (player_ && player_->id().get() == deleting_->id) player_->stop();
            store_.remove(deleting_->id);
        }
        deleting_.reset();
    });
    confirmation_ = box;
    // open() returns at once, so the outcome is handled in the finished handler above, not after
    // this line.
    box->open();
}

} // namespace kr
