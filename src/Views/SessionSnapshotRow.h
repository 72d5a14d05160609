#pragma once

#include "Library/LibrarySpectrum.h"
#include "Library/SessionSnapshot.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace kr {

class KitButton;
class PlayButton;
class SessionLibraryPlayer;
class SnapshotGraph;

// One snapshot in the snapshot list: its name (or the field that renames it),
// the play button, graph and delete button, the date and length, and when expanded the
// restore, rename and sampler buttons. The list owns the state it shows.
class SessionSnapshotRow final : public QWidget {
public:
    struct Calls {
        std::function<void()> toggleSelected;
        std::function<void()> startRename;
        std::function<void(const std::string&)> rename;
        std::function<void()> endRename;
        std::function<void()> restore;
        std::function<void()> sendToKerfin;
        std::function<void()> askDelete;
        std::function<void()> togglePreview;
        std::function<void(double)> seek;
    };
    struct Look {
        bool current = false;
        bool expanded = false;
        bool editing = false;
        bool operator==(const Look&) const = default;
    };

    SessionSnapshotRow(Calls calls, QWidget* parent = nullptr);

    void present(const SessionSnapshot& snapshot, Look look,
                 std::optional<LibrarySpectrum> spectrum);
    // The list's preview player, once it has one; the row reads what it previews.
    void setPlayer(const SessionLibraryPlayer* player);
    // Follows the player: the play button's symbol and the graph's glow, play head and frames.
    void showPreview();
    const SessionSnapshot& snapshot() const { return snapshot_; }
    QAbstractButton* playButton() const;
    QLineEdit* nameField() const { return nameField_; }
    SnapshotGraph* graph() const { return graph_; }

    // "<short date and time> · <seconds>s".
    static QString meta(const SessionSnapshot& snapshot);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Calls calls_;
    SessionSnapshot snapshot_;
    Look look_;
    const SessionLibraryPlayer* player_ = nullptr;
    QWidget* currentLabel_;
    QLabel* name_;
    QLineEdit* nameField_;
    PlayButton* play_;
    SnapshotGraph* graph_;
    QLabel* meta_;
    QWidget* expanded_;
};

} // namespace kr
