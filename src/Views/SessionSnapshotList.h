#pragma once

#include "Library/SessionSnapshot.h"
#include "Platform/Subscription.h"
#include "Platform/UUID.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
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
// snapshot, newest first, to restore, rename, send to the sampler or delete.
class SessionSnapshotList final : public QWidget {
public:
    SessionSnapshotList(SessionSnapshots& store,
                        std::function<void(const std::filesystem::path&)> onSendToKerfin,
                        QWidget* parent = nullptr);
    ~SessionSnapshotList() override;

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
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // Asks the store for the spectra of the rows on screen that have not asked yet.
    void requestVisibleSpectra();
    SessionSnapshotRow* makeRow(const UUID& id);
    void askDelete(const SessionSnapshot& snapshot);
    const SessionSnapshot* item(const UUID& id) const;

    SessionSnapshots& store_;
    std::function<void(const std::filesystem::path&)> onSendToKerfin_;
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
};

} // namespace kr
