/*
 * Shows the store's snapshots as rows that a lazy list makes on demand, with a status line and a
 * row for an unsaved current session. Changes in the store lead to refresh, which sets what is
 * visible, lays the rows out and asks for the spectra of those in view. Clicks come back from the
 * rows as ids through rowCalls and go to the store or the preview player. Layout and spectrum
 * requests do nothing while the list is not visible, so showEvent catches up on both; it also
 * makes the player the first time.
 */
#include "Views/Library/SessionSnapshotList.h"

#include "Kit/VXBackdrop.h"
#include "Library/SessionSnapshots.h"
#include "Theme/VX.h"
#include "Views/Controls/LazyRowList.h"
#include "Views/Controls/LibraryText.h"
#include "Views/Library/CircleMark.h"
#include "Views/Library/KitButton.h"
#include "Views/Library/RowsWell.h"
#include "Views/Library/SessionSnapshotRow.h"
#include "Views/Library/SnapshotGraph.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <algorithm>
#include <utility>

namespace kr {
namespace {

constexpr int kRowSpacing = 8;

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

    rowsWell_ = new RowsWell;
    currentRow_ = new CurrentSessionRow(rowsWell_);
    empty_ = label("Record something, then take a snapshot.\n+ keeps your take and starts fresh.",
                   VX::textFont(12, VXWeight::regular), VX::muted, rowsWell_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 12, 0, 12);
    // A row without a parent that is only asked for heights, so measuring doesn't need a row in
    // the list for every snapshot.
    measuring_ = std::make_unique<SessionSnapshotRow>(SessionSnapshotRow::Calls{});
    list_ = new LazyRowList(rowsWell_, [this] {
        auto* row = new SessionSnapshotRow(rowCalls(), rowsWell_);
        // Still null for rows made before the first show; makePlayer hands the player to those
        // later.
        row->setPlayer(player_.get());
        return row;
    });
    list_->setSpacing(kRowSpacing);
    // A wider view places the current session's row and the empty text anew.
    rowsWell_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    // Scrolling changes no row's place but brings other rows into view, whose spectra may not have
    // been asked for.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { requestVisibleSpectra(); });
    column->addWidget(vxWell(list_, this), 1);

    const auto changed = [this](const auto&) { refresh(); };
    watchItems_ = store_.items().subscribe(changed);
    watchCurrent_ = store_.currentID().subscribe(changed);
    watchSpectra_ = store_.spectra().subscribe(changed);
    watchStatus_ = store_.status().subscribe(changed);
    refresh();
}

SessionSnapshotList::~SessionSnapshotList() {
    // The box is a child, which QWidget's destructor would delete only after this class's members
    // are gone. Here they still exist. The pointer is null if the box has already closed and
    // deleted itself.
    if (confirmation_) delete confirmation_.data();
}

// The key must be the same text that layOutRows gives the list. The cast holds because the list's
// factory makes nothing but SessionSnapshotRow.
SessionSnapshotRow* SessionSnapshotList::row(const UUID& id) const {
    return static_cast<SessionSnapshotRow*>(list_->row(id.uppercaseText()));
}

// The result points into the store's items: use it at once and don't keep it past a change of the
// store.
const SessionSnapshot* SessionSnapshotList::item(const UUID& id) const {
    const auto& items = store_.items().get();
    const auto found = std::ranges::find(items, id, &SessionSnapshot::id);
    return found == items.end() ? nullptr : &*found;
}

SessionSnapshotRow::Calls SessionSnapshotList::rowCalls() {
    // Looks the snapshot up when the call comes, not when the row is made, so a call for one that
    // has since left the store does nothing.
    const auto withItem = [this](auto action) {
        return [this, action](const UUID& id) {
            if (const SessionSnapshot* snapshot = item(id)) action(*snapshot);
        };
    };
    return {
        .toggleSelected =
            [this](const UUID& id) {
                // At most one row is expanded: with A open, a click on B opens B and closes A, and
                // a second click on B leaves none open.
                selected_ = selected_ == id ? std::nullopt : std::optional(id);
                refresh();
            },
        .startRename =
            [this](const UUID& id) {
                renaming_ = id;
                refresh();
            },
        .rename = [this](const UUID& id, const std::string& name) { store_.rename(id, name); },
        .endRename =
            [this](const UUID&) {
                renaming_.reset();
                // Ending the rename changes the row's look, and with it perhaps its height, so the
                // rows are laid out again.
                refresh();
            },
        .restore = withItem([this](const SessionSnapshot& snapshot) {
            stopPreview();
            store_.perform(false, snapshot);
        }),
        .sendToKerfin =
            [this](const UUID& id) {
                stopPreview();
                if (onSendToKerfin_)
                    onSendToKerfin_(store_.directory() / id.uppercaseText() / "preview.wav");
            },
        .askDelete = withItem([this](const SessionSnapshot& snapshot) { askDelete(snapshot); }),
        .togglePreview = withItem([this](const SessionSnapshot& snapshot) {
            if (player_) player_->toggle(snapshot, store_.directory());
        }),
        .seek =
            [this](const UUID& id, double fraction) {
                const SessionSnapshot* snapshot = item(id);
                if (player_ && snapshot) player_->seek(*snapshot, store_.directory(), fraction);
            },
    };
}

void SessionSnapshotList::refresh() {
    status_->setText(QString::fromStdString(store_.status().get()));
    status_->setVisible(!store_.status().get().empty());
    // These flags must be set before layOutRows, which asks them whether to leave room for the
    // current session's row and the empty text. They are kept up to date even while the list
    // itself is hidden.
    currentRow_->setVisible(!store_.currentID().get());
    empty_->setVisible(store_.items().get().empty());
    layOutRows();
    requestVisibleSpectra();
}

// An unset id equals no snapshot's id, so with nothing selected or being renamed the flags are
// false.
SessionSnapshotRow::Look SessionSnapshotList::lookOf(const UUID& id) const {
    return {.current = store_.currentID().get() == id,
            .expanded = selected_ == id,
            .editing = renaming_ == id};
}

// Null until the store has a spectrum for this id.
const LibrarySpectrum* SessionSnapshotList::spectrum(const UUID& id) const {
    const auto& spectra = store_.spectra().get();
    const auto found = spectra.find(id);
    return found == spectra.end() ? nullptr : &found->second;
}

// Looks in two caches before measuring. The first is per snapshot and holds only while snapshot,
// look and width are all unchanged, so a rename measures again. The second is shared by all names
// that fit one line.
int SessionSnapshotList::measure(const SessionSnapshot& snapshot, int width) {
    const SessionSnapshotRow::Look look = lookOf(snapshot.id);
    const auto known = measured_.find(snapshot.id);
    if (known != measured_.end() && known->second.snapshot == snapshot &&
        known->second.look == look && known->second.width == width)
        return known->second.height;
    int height = 0;
    // Most names take one line: such rows are measured once for each look.
    if (measuring_->fitsOneLine(snapshot.name, width)) {
        // The 0 is a placeholder, replaced at once when the entry is new. Of 100 one-line rows
        // with the same look and width, the first is measured and the other 99 take its height.
        const auto [oneLine, added] = oneLineHeights_.try_emplace({look, width}, 0);
        if (added) oneLine->second = measuring_->heightFor(snapshot, look, width);
        height = oneLine->second;
    } else {
        height = measuring_->heightFor(snapshot, look, width);
    }
    measured_.insert_or_assign(snapshot.id, Measured{snapshot, look, width, height});
    return height;
}

void SessionSnapshotList::layOutRows() {
    // Laid out when shown, at the width it is shown at.
    if (!isVisible()) return;
    const int width = rowsWell_->width();
    int top = 0;
    if (!currentRow_->isHidden()) {
        const QRect at(0, 0, width, currentRow_->sizeHint().height());
        if (currentRow_->geometry() != at) currentRow_->setGeometry(at);
        // The rows start below the current session's row: if that is 40 high, top is 48. Without
        // it they start at 0.
        top = at.height() + kRowSpacing;
    }
    int bottom = 0;
    // Shown only while there is no snapshot.
    if (!empty_->isHidden()) {
        const QRect at(0, top, width, empty_->heightForWidth(width));
        if (empty_->geometry() != at) empty_->setGeometry(at);
        // There are no rows while the empty text shows, so its height goes in as the bottom margin
        // to make room for it.
        bottom = at.height();
    }
    list_->setMargins(top, bottom);
    // Reads the store by index at each call and holds no copy, so an index is good only for the
    // items the count was taken from.
    const auto item = [this](int index) -> const SessionSnapshot& {
        return store_.items().get()[size_t(index)];
    };
    list_->setItems({
        .count = int(store_.items().get().size()),
        .key = [item](int index) { return item(index).id.uppercaseText(); },
        .height = [this, item](int index, int width) { return measure(item(index), width); },
        .shows =
            [this, item](const QWidget& row, int index) {
                // Compares against the same three values that present hands over below; a value
                // added to one must be added to the other, or rows go stale.
                const SessionSnapshot& snapshot = item(index);
                return static_cast<const SessionSnapshotRow&>(row).shows(
                    snapshot, lookOf(snapshot.id), spectrum(snapshot.id));
            },
        .present =
            [this, item](QWidget& row, int index) {
                const SessionSnapshot& snapshot = item(index);
                static_cast<SessionSnapshotRow&>(row).present(snapshot, lookOf(snapshot.id),
                                                              spectrum(snapshot.id));
            },
    });
    // A snapshot that left the store is measured, and asks for its spectrum, again should it come
    // back.
    std::set<UUID> ids;
    for (const SessionSnapshot& snapshot : store_.items().get())
        ids.insert(snapshot.id);
    std::erase_if(measured_, [&ids](const auto& entry) { return !ids.contains(entry.first); });
    std::erase_if(spectraAsked_, [&ids](const UUID& id) { return !ids.contains(id); });
}

void SessionSnapshotList::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        // A spontaneous show, such as a restored window, skips this. The player must exist before
        // setLoopPreview, which passes on the loop value remembered until now.
        if (!player_) makePlayer();
        setLoopPreview(loopPreview_);
    }
    layOutRows();
    requestVisibleSpectra();
}

void SessionSnapshotList::hideEvent(QHideEvent* event) {
    // A minimised window still shows the list.
    if (!event->spontaneous()) stopPreview();
}

void SessionSnapshotList::setLoopPreview(bool loopPreview) {
    loopPreview_ = loopPreview;
    // Without a player the value is just remembered; showEvent applies it once there is one.
    if (player_) player_->setLooping(loopPreview);
}

void SessionSnapshotList::makePlayer() {
    player_ = std::make_unique<SessionLibraryPlayer>(playerEnvironment_);
    const auto changed = [this](const auto&) { showPreview(); };
    watchPreview_ = player_->id().subscribe(changed);
    watchPlaying_ = player_->playing().subscribe(changed);
    // The light needs a repaint of just one graph, the previewed row's, if that row exists; a
    // change of id or of playing updates all the made rows.
    watchLight_ = player_->light().subscribe([this](const auto&) {
        if (const auto& id = player_->id().get())
            if (SessionSnapshotRow* previewed = row(*id)) previewed->graph()->update();
    });
    for (QWidget* row : list_->everyRow())
        static_cast<SessionSnapshotRow*>(row)->setPlayer(player_.get());
}

void SessionSnapshotList::stopPreview() {
    if (player_) player_->stop();
}

// Goes to all made rows, since a new preview changes two of them: the one that starts and the one
// that was previewed before.
void SessionSnapshotList::showPreview() {
    for (const auto& [index, row] : list_->madeRows())
        static_cast<SessionSnapshotRow*>(row)->showPreview();
}

bool SessionSnapshotList::eventFilter(QObject* watched, QEvent* event) {
    // The well grows with the rows it is given; only a new width changes them.
    const auto widened = [&] {
        const auto* resize = static_cast<QResizeEvent*>(event);
        return resize->size().width() != resize->oldSize().width();
    };
    // For the viewport a new height counts too, as a taller view can show more rows. For the well
    // it must not: laying out can change the well's height and would call itself again.
    if (event->type() == QEvent::Resize &&
        (watched == list_->viewport() || (watched == rowsWell_ && widened()))) {
        layOutRows();
        requestVisibleSpectra();
    }
    return QWidget::eventFilter(watched, event);
}

void SessionSnapshotList::requestVisibleSpectra() {
    if (!isVisible()) return;
    const auto& items = store_.items().get();
    // A range that excludes its end. refresh, showEvent and eventFilter lay the rows out before
    // coming here, so that the indices fit the store's items.
    const auto [first, end] = list_->inView();
    // insert reports whether the id is new, so each snapshot is asked for once while it stays in
    // the store. It is entered before the call, so a refresh during loadSpectrum does not ask
    // again.
    for (size_t index = size_t(first); index < size_t(end); ++index)
        if (spectraAsked_.insert(items[index].id).second) store_.loadSpectrum(items[index]);
}

void SessionSnapshotList::askDelete(const SessionSnapshot& snapshot) {
    // A copy, because the box stays open while the store may change and the reference may no
    // longer hold when the answer comes.
    deleting_ = snapshot;
    if (confirmation_) delete confirmation_.data();
    auto* box = new QMessageBox(QMessageBox::NoIcon, "Delete session?",
                                QString::fromStdString(snapshot.name) +
                                    " will move to Trash. Your current take stays here.",
                                QMessageBox::NoButton, this);
    box->addButton("Cancel", QMessageBox::RejectRole);
    QPushButton* confirm = box->addButton("Delete", QMessageBox::DestructiveRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Runs however the box is closed. Only the Delete button removes anything; Cancel or Escape
    // just forgets the snapshot. A preview of that same snapshot is stopped before the store
    // removes it, while one of another snapshot plays on.
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        if (box->clickedButton() == confirm && deleting_) {
            if (player_ && player_->id().get() == deleting_->id) player_->stop();
            store_.remove(deleting_->id);
        }
        deleting_.reset();
    });
    confirmation_ = box;
    // Returns at once without waiting for an answer; the handler above does the rest.
    box->open();
}

} // namespace kr
