#pragma once

#include "Library/LibrarySpectrum.h"
#include "Library/SessionSnapshot.h"
#include "Platform/Text/UUID.h"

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
// restore, rename and sampler buttons. The list owns the state it shows; the
// row reports what the performer asks of its snapshot through its calls, each
// given the id of the snapshot it shows then, so that one row can show others.
class SessionSnapshotRow final : public QWidget {
public:
    struct Calls {
        std::function<void(const UUID&)> toggleSelected;
        std::function<void(const UUID&)> startRename;
        std::function<void(const UUID&, const std::string&)> rename;
        std::function<void(const UUID&)> endRename;
        std::function<void(const UUID&)> restore;
        std::function<void(const UUID&)> sendToKerfin;
        std::function<void(const UUID&)> askDelete;
        std::function<void(const UUID&)> togglePreview;
        std::function<void(const UUID&, double)> seek;
    };
    struct Look {
        bool current = false;
        bool expanded = false;
        bool editing = false;
        auto operator<=>(const Look&) const = default;
    };

    SessionSnapshotRow(Calls calls, QWidget* parent = nullptr);

    // Whether the row shows just that already.
    bool shows(const SessionSnapshot& snapshot, Look look, const LibrarySpectrum* spectrum) const;
    // Changes nothing when the row shows just that already.
    void present(const SessionSnapshot& snapshot, Look look, const LibrarySpectrum* spectrum);
    // The height a row takes at that width for that snapshot and look; shows
    // all of them but the graph.
    int heightFor(const SessionSnapshot& snapshot, Look look, int width);
    // Whether a name, not empty, shows on one line in a row of that width.
    bool fitsOneLine(const std::string& name, int width) const;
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
    void showText(const SessionSnapshot& snapshot, Look look);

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
