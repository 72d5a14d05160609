#pragma once

#include "Library/SessionLibraryPlayer.h"
#include "Library/SessionSnapshot.h"
#include "Platform/Queues/Subscription.h"
#include "Platform/Text/UUID.h"
#include "Views/Library/SessionSnapshotRow.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;

namespace kr {

class LazyRowList;
class SessionSnapshots;

// The library panel's COLLECTIONS tab: takes snapshots, shows the store's
// status, the current session while it is saved as none, and the snapshots,
// newest first, to preview, seek, restore, rename, send to the sampler or
// delete. Rows are made only for the snapshots in view and a screenful either
// side, and reused as the list scrolls. One preview player serves all rows; it
// stops when the list hides.
class SessionSnapshotList final : public QWidget {
public:
    // playerEnvironment: how the preview player, made at the first show, opens
    // files and keeps time; the system's by default.
    SessionSnapshotList(SessionSnapshots& store, bool loopPreview,
                        std::function<void(const std::filesystem::path&)> onSendToKerfin,
                        SessionLibraryPlayer::Environment playerEnvironment = {},
                        QWidget* parent = nullptr);
    ~SessionSnapshotList() override;

    // The panel's loop-preview switch; a playing preview follows at once.
    void setLoopPreview(bool loopPreview);
    // None before the first show.
    SessionLibraryPlayer* player() const { return player_.get(); }
    const std::optional<UUID>& selected() const { return selected_; }
    const std::optional<UUID>& renaming() const { return renaming_; }
    // The delete confirmation while it is open.
    QMessageBox* confirmation() const { return confirmation_; }
    // The row showing that snapshot; none while it is out of the rows' window.
    SessionSnapshotRow* row(const UUID& id) const;
    // The row for the current session, saved as no snapshot.
    QWidget* currentSessionRow() const { return currentRow_; }
    QLabel* emptyText() const { return empty_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A snapshot's row height, kept while it, its look and the width stay.
    struct Measured {
        SessionSnapshot snapshot;
        SessionSnapshotRow::Look look;
        int width = 0;
        int height = 0;
    };

    void refresh();
    // Places the current session's row and the empty text, then hands the list
    // the snapshots; a row keeps its snapshot while that stays in the list's window.
    void layOutRows();
    int measure(const SessionSnapshot& snapshot, int width);
    SessionSnapshotRow::Look lookOf(const UUID& id) const;
    const LibrarySpectrum* spectrum(const UUID& id) const;
    // Asks the store for the spectra of the snapshots on screen that have not asked yet.
    void requestVisibleSpectra();
    SessionSnapshotRow::Calls rowCalls();
    void askDelete(const SessionSnapshot& snapshot);
    void makePlayer();
    void stopPreview();
    void showPreview();
    const SessionSnapshot* item(const UUID& id) const;

    SessionSnapshots& store_;
    bool loopPreview_;
    std::function<void(const std::filesystem::path&)> onSendToKerfin_;
    SessionLibraryPlayer::Environment playerEnvironment_;
    std::unique_ptr<SessionLibraryPlayer> player_;
    std::optional<UUID> selected_;
    std::optional<UUID> renaming_;
    std::optional<SessionSnapshot> deleting_;
    QPointer<QMessageBox> confirmation_;
    QLabel* status_;
    QWidget* currentRow_;
    QLabel* empty_;
    QWidget* rowsWell_;
    LazyRowList* list_;
    // Never shown: tells the rows' heights.
    std::unique_ptr<SessionSnapshotRow> measuring_;
    std::map<UUID, Measured> measured_;
    // The height of a row whose name takes one line, by look and width.
    std::map<std::pair<SessionSnapshotRow::Look, int>, int> oneLineHeights_;
    std::set<UUID> spectraAsked_;
    Subscription watchItems_;
    Subscription watchCurrent_;
    Subscription watchSpectra_;
    Subscription watchStatus_;
    Subscription watchPreview_;
    Subscription watchPlaying_;
    Subscription watchLight_;
};

} // namespace kr
