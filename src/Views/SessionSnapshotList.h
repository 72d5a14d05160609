#pragma once

#include "Library/SessionLibraryPlayer.h"
#include "Library/SessionSnapshot.h"
#include "Platform/Subscription.h"
#include "Platform/UUID.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kr {

class SessionSnapshotRow;
class SessionSnapshots;

// The library panel's COLLECTIONS tab: takes snapshots, shows the store's
// status, the current session while it is saved as none, and one row per
// snapshot, newest first, to preview, seek, restore, rename, send to the
// sampler or delete. One preview player serves all rows; it stops when the
// list hides.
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
    SessionSnapshotRow* row(const UUID& id) const;
    // The row for the current session, saved as no snapshot.
    QWidget* currentSessionRow() const { return currentRow_; }
    QLabel* emptyText() const { return empty_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // Asks the store for the spectra of the rows on screen that have not asked yet.
    void requestVisibleSpectra();
    SessionSnapshotRow* makeRow(const UUID& id);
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
    QVBoxLayout* rowsLayout_;
    std::map<UUID, SessionSnapshotRow*> rows_;
    std::set<UUID> spectraAsked_;
    QScrollArea* scroll_;
    Subscription watchItems_;
    Subscription watchCurrent_;
    Subscription watchSpectra_;
    Subscription watchStatus_;
    Subscription watchPreview_;
    Subscription watchPlaying_;
    Subscription watchLight_;
};

} // namespace kr
