#include "Views/Library/SessionSnapshotList.h"

#include "Kit/VXBackdrop.h"
#include "Library/SessionSnapshots.h"
#include "Theme/VX.h"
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
#include <QScrollArea>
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
    measuring_ = std::make_unique<SessionSnapshotRow>(SessionSnapshotRow::Calls{});
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(rowsWell_);
    scroll_->viewport()->setAutoFillBackground(false);
    rowsWell_->setAutoFillBackground(false);
    // A taller view needs more rows, a wider one wider rows.
    rowsWell_->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        layOutRows();
        requestVisibleSpectra();
    });
    column->addWidget(vxWell(scroll_, this), 1);

    const auto changed = [this](const auto&) { refresh(); };
    watchItems_ = store_.items().subscribe(changed);
    watchCurrent_ = store_.currentID().subscribe(changed);
    watchSpectra_ = store_.spectra().subscribe(changed);
    watchStatus_ = store_.status().subscribe(changed);
    refresh();
}

SessionSnapshotList::~SessionSnapshotList() {
    if (confirmation_) delete confirmation_.data();
}

SessionSnapshotRow* SessionSnapshotList::row(const UUID& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

const SessionSnapshot* SessionSnapshotList::item(const UUID& id) const {
    const auto& items = store_.items().get();
    const auto found = std::ranges::find(items, id, &SessionSnapshot::id);
    return found == items.end() ? nullptr : &*found;
}

SessionSnapshotRow::Calls SessionSnapshotList::rowCalls() {
    const auto withItem = [this](auto action) {
        return [this, action](const UUID& id) {
            if (const SessionSnapshot* snapshot = item(id)) action(*snapshot);
        };
    };
    return {
        .toggleSelected =
            [this](const UUID& id) {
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
    currentRow_->setVisible(!store_.currentID().get());
    empty_->setVisible(store_.items().get().empty());
    layOutRows();
    requestVisibleSpectra();
}

SessionSnapshotRow::Look SessionSnapshotList::lookOf(const UUID& id) const {
    return {.current = store_.currentID().get() == id,
            .expanded = selected_ == id,
            .editing = renaming_ == id};
}

int SessionSnapshotList::measure(const SessionSnapshot& snapshot, SessionSnapshotRow::Look look,
                                 int width, std::map<UUID, Measured>& measured) {
    const auto known = measured_.find(snapshot.id);
    if (known != measured_.end() && known->second.snapshot == snapshot &&
        known->second.look == look && known->second.width == width)
        return measured.insert(*known).first->second.height;
    int height = 0;
    // Most names take one line: such rows are measured once for each look.
    if (measuring_->fitsOneLine(snapshot.name, width)) {
        const auto [oneLine, added] = oneLineHeights_.try_emplace({look, width}, 0);
        if (added) oneLine->second = measuring_->heightFor(snapshot, look, width);
        height = oneLine->second;
    } else {
        height = measuring_->heightFor(snapshot, look, width);
    }
    measured[snapshot.id] = {snapshot, look, width, height};
    return height;
}

std::pair<size_t, size_t> SessionSnapshotList::within(int top, int bottom) const {
    const auto first = std::ranges::partition_point(
        places_, [top](const Place& place) { return place.top + place.height <= top; });
    const auto end = std::ranges::partition_point(
        places_, [bottom](const Place& place) { return place.top < bottom; });
    return {size_t(first - places_.begin()), size_t(std::max(end, first) - places_.begin())};
}

void SessionSnapshotList::layOutRows() {
    // Laid out when shown, at the width it is shown at.
    if (!isVisible()) return;
    const auto& items = store_.items().get();
    const int width = rowsWell_->width();
    int y = 0;
    const auto place = [&](QWidget& widget, int height) {
        const QRect at(0, y, width, height);
        if (widget.geometry() != at) widget.setGeometry(at);
        y += height + kRowSpacing;
    };
    if (!currentRow_->isHidden()) place(*currentRow_, currentRow_->sizeHint().height());
    std::map<UUID, Measured> measured;
    places_.clear();
    for (const SessionSnapshot& snapshot : items) {
        places_.push_back({y, measure(snapshot, lookOf(snapshot.id), width, measured)});
        y += places_.back().height + kRowSpacing;
    }
    measured_ = std::move(measured);
    if (!empty_->isHidden()) place(*empty_, empty_->heightForWidth(width));
    rowsWell_->setMinimumHeight(std::max(y - kRowSpacing, 0));

    const int screen = std::max(scroll_->viewport()->height(), 1);
    const int top = scroll_->verticalScrollBar()->value();
    const auto [first, end] = within(top - screen, top + 2 * screen);
    std::map<UUID, SessionSnapshotRow*> kept;
    // Rows whose snapshot stays in the window keep it; the others are freed first.
    for (size_t index = first; index < end; ++index)
        if (const auto found = rows_.find(items[index].id); found != rows_.end()) {
            kept.insert(*found);
            rows_.erase(found);
        }
    for (auto& [id, row] : rows_)
        spare_.push_back(row);
    for (size_t index = first; index < end; ++index) {
        const SessionSnapshot& snapshot = items[index];
        SessionSnapshotRow*& row = kept[snapshot.id];
        if (!row) row = takeRow();
        present(*row, snapshot);
        const QRect at(0, places_[index].top, width, places_[index].height);
        if (row->geometry() != at) row->setGeometry(at);
        row->show();
    }
    for (SessionSnapshotRow* row : spare_)
        row->hide();
    rows_ = std::move(kept);
    // A snapshot that left the store asks again should it come back.
    std::erase_if(spectraAsked_, [this](const UUID& id) { return !measured_.contains(id); });
}

void SessionSnapshotList::present(SessionSnapshotRow& row, const SessionSnapshot& snapshot) {
    const auto& spectra = store_.spectra().get();
    const auto spectrum = spectra.find(snapshot.id);
    row.present(snapshot, lookOf(snapshot.id),
                spectrum == spectra.end() ? nullptr : &spectrum->second);
}

SessionSnapshotRow* SessionSnapshotList::takeRow() {
    if (spare_.empty()) {
        auto* row = new SessionSnapshotRow(rowCalls(), rowsWell_);
        row->setPlayer(player_.get());
        return row;
    }
    SessionSnapshotRow* row = spare_.back();
    spare_.pop_back();
    return row;
}

void SessionSnapshotList::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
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
    if (player_) player_->setLooping(loopPreview);
}

void SessionSnapshotList::makePlayer() {
    player_ = std::make_unique<SessionLibraryPlayer>(playerEnvironment_);
    const auto changed = [this](const auto&) { showPreview(); };
    watchPreview_ = player_->id().subscribe(changed);
    watchPlaying_ = player_->playing().subscribe(changed);
    watchLight_ = player_->light().subscribe([this](const auto&) {
        if (const auto& id = player_->id().get())
            if (SessionSnapshotRow* previewed = row(*id)) previewed->graph()->update();
    });
    for (const auto& [id, row] : rows_)
        row->setPlayer(player_.get());
    for (SessionSnapshotRow* row : spare_)
        row->setPlayer(player_.get());
}

void SessionSnapshotList::stopPreview() {
    if (player_) player_->stop();
}

void SessionSnapshotList::showPreview() {
    for (const auto& [id, row] : rows_)
        row->showPreview();
}

bool SessionSnapshotList::eventFilter(QObject* watched, QEvent* event) {
    // The well grows with the rows it is given; only a new width changes them.
    const auto widened = [&] {
        const auto* resize = static_cast<QResizeEvent*>(event);
        return resize->size().width() != resize->oldSize().width();
    };
    if (event->type() == QEvent::Resize &&
        (watched == scroll_->viewport() || (watched == rowsWell_ && widened()))) {
        layOutRows();
        requestVisibleSpectra();
    }
    return QWidget::eventFilter(watched, event);
}

void SessionSnapshotList::requestVisibleSpectra() {
    if (!isVisible()) return;
    const auto& items = store_.items().get();
    const int top = scroll_->verticalScrollBar()->value();
    const auto [first, end] = within(top, top + scroll_->viewport()->height());
    for (size_t index = first; index < end; ++index)
        if (spectraAsked_.insert(items[index].id).second) store_.loadSpectrum(items[index]);
}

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
        if (box->clickedButton() == confirm && deleting_) {
            if (player_ && player_->id().get() == deleting_->id) player_->stop();
            store_.remove(deleting_->id);
        }
        deleting_.reset();
    });
    confirmation_ = box;
    box->open();
}

} // namespace kr
