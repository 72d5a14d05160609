/*
 * Builds one reusable row: the constructor makes the child widgets once, and later calls change
 * only their text, visibility and graph data. present() compares the request with the snapshot and
 * look stored last, stores the new ones, then fills the widgets through showText() and
 * showPreview(). heightFor() uses the same showText() but leaves the stored state alone, so a row
 * used for measuring should not also be presented. Clicks, edits and seeks go out through calls_
 * and change no stored state here; the owner shows their result by calling present() or
 * showPreview().
 */
#include "Views/Library/SessionSnapshotRow.h"

#include "Kit/VXToolButtonStyle.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Library/SessionLibraryPlayer.h"
#include "Platform/Text/DecimalText.h"
#include "Platform/Time/ReferenceDate.h"
#include "Theme/VX.h"
#include "Views/Controls/LibraryText.h"
#include "Views/Library/CircleMark.h"
#include "Views/Library/KitButton.h"
#include "Views/Library/SnapshotGraph.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <utility>

namespace kr {
namespace {

using LibraryText::label;

constexpr int kStripHeight = 36;

// A strip button of a fixed width: marked interactive.
void setUpStripButton(QAbstractButton& button, int width) {
    button.setFixedSize(width, kStripHeight);
    vandrelCursorContext(&button, VandrelCursorContext::interactive);
}

// A strip button's background in the kit's tool-button colours, then its
// symbol around the centre in the foreground colour.
template <class Symbol> void paintStripButton(QAbstractButton& button, bool active, Symbol symbol) {
    const auto colors = VXToolButtonStyle::colors(button.isDown(), active, false, VX::accent);
    QPainter painter(&button);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(button.rect(), colors.background);
    // Symbols draw by offsets from the centre, so the same code fits either button width: in a 26
    // by 36 button the centre is (13, 18).
    symbol(painter, QRectF(button.rect()).center(), colors.foreground);
}

// The trash symbol.
class DeleteButton final : public QAbstractButton {
public:
    explicit DeleteButton(QWidget* parent) : QAbstractButton(parent) {
        setUpStripButton(*this, 22);
        setToolTip("Delete session…");
        setAccessibleName("Delete session");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        paintStripButton(*this, false, [](QPainter& painter, QPointF c, const QColor& ink) {
            painter.setPen(QPen(ink, 1.2));
            painter.setBrush(Qt::NoBrush);
            painter.drawLine(c + QPointF(-5, -5), c + QPointF(5, -5));
            painter.drawLine(c + QPointF(-2, -7), c + QPointF(2, -7));
            painter.drawRect(QRectF(c + QPointF(-4, -4), QSizeF(8, 10)));
            painter.drawLine(c + QPointF(-1.5, -2), c + QPointF(-1.5, 4));
            painter.drawLine(c + QPointF(1.5, -2), c + QPointF(1.5, 4));
        });
    }
};

} // namespace

// The play or pause symbol, active while playing.
class PlayButton final : public QAbstractButton {
public:
    // The class stands outside the unnamed namespace because the header declares kr::PlayButton
    // and the row holds a pointer to that type.
    explicit PlayButton(QWidget* parent) : QAbstractButton(parent) {
        setUpStripButton(*this, 26);
        // Gives the tooltip and accessible name their first texts.
        setPlaying(false);
    }

    void setPlaying(bool playing) {
        playing_ = playing;
        setToolTip(playing ? "Pause session playback" : "Play session");
        setAccessibleName(playing ? "Pause session" : "Play session");
        update();
    }
    bool isPlaying() const { return playing_; }

protected:
    void paintEvent(QPaintEvent*) override {
        paintStripButton(*this, playing_, [this](QPainter& painter, QPointF c, const QColor& ink) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            if (playing_) {
                // Two bars 3 wide, from -4 to -1 and from 1 to 4, leave a gap of 2 about the
                // centre.
                painter.drawRect(QRectF(c + QPointF(-4, -5), QSizeF(3, 10)));
                painter.drawRect(QRectF(c + QPointF(1, -5), QSizeF(3, 10)));
                return;
            }
            const QPointF triangle[3] = {c + QPointF(-3.5, -5.5), c + QPointF(5, 0),
                                         c + QPointF(-3.5, 5.5)};
            painter.drawPolygon(triangle, 3);
        });
    }

private:
    bool playing_ = false;
};

// The functions in calls are not tested before use, and an empty std::function throws when called,
// so the caller has to fill them all.
SessionSnapshotRow::SessionSnapshotRow(Calls calls, QWidget* parent)
    : QWidget(parent), calls_(std::move(calls)) {
    vandrelCursorContext(this, VandrelCursorContext::interactive);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    currentLabel_ = circleMarked("CURRENT SESSION", 10, VX::textFont(10, VXWeight::semibold),
                                 VX::accentHi, this);
    column->addWidget(currentLabel_);
    name_ = label({}, VX::textFont(13, VXWeight::semibold), VX::text, this);
    name_->setWordWrap(true);
    // A long name wraps, but the cap keeps it from growing the row past two lines.
    name_->setMaximumHeight(2 * name_->fontMetrics().lineSpacing());
    column->addWidget(name_);
    nameField_ = new QLineEdit(this);
    nameField_->setPlaceholderText("Session name");
    nameField_->setFont(VX::textFont(13, VXWeight::regular));
    nameField_->setFrame(false);
    nameField_->setStyleSheet("QLineEdit { background: transparent; color: " + VX::text.name() +
                              "; }");
    // textEdited fires for the user's typing but not for setText(), so filling the field in
    // showText() does not report a rename.
    connect(nameField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { calls_.rename(snapshot_.id, text.toStdString()); });
    // Each edit has already been reported with its text, so Return only has to end the renaming.
    connect(nameField_, &QLineEdit::returnPressed, this,
            [this] { calls_.endRename(snapshot_.id); });
    column->addWidget(nameField_);

    auto* strip = new QHBoxLayout;
    strip->setSpacing(8);
    play_ = new PlayButton(this);
    connect(play_, &QAbstractButton::clicked, this, [this] { calls_.togglePreview(snapshot_.id); });
    strip->addWidget(play_);
    graph_ =
        new SnapshotGraph([this](double fraction) { calls_.seek(snapshot_.id, fraction); }, this);
    strip->addWidget(graph_, 1);
    auto* remove = new DeleteButton(this);
    connect(remove, &QAbstractButton::clicked, this, [this] { calls_.askDelete(snapshot_.id); });
    strip->addWidget(remove);
    column->addLayout(strip);
    meta_ = label({}, VX::textFont(11, VXWeight::regular), VX::muted, this);
    column->addWidget(meta_);

    expanded_ = new QWidget(this);
    auto* more = new QVBoxLayout(expanded_);
    more->setContentsMargins(0, 0, 0, 0);
    more->setSpacing(6);
    auto* buttons = new QHBoxLayout;
    const QFont font = VX::textFont(11, VXWeight::semibold);
    // These buttons are passed no parent; adding their layout to the one of expanded_ makes them
    // its children, so they hide and are deleted with it.
    buttons->addWidget(
        new KitButton("RESTORE", font, 6, VX::accent, [this] { calls_.restore(snapshot_.id); }));
    buttons->addWidget(
        new KitButton("RENAME", font, 6, VX::accent, [this] { calls_.startRename(snapshot_.id); }));
    buttons->addStretch(1);
    auto* kerfin = new KitButton("> KERFIN", font, 6, VX::accent,
                                 [this] { calls_.sendToKerfin(snapshot_.id); });
    kerfin->setToolTip("Open this session mix in Kerfin");
    buttons->addWidget(kerfin);
    more->addLayout(buttons);
    more->addWidget(label("Your current take is kept before restoring.",
                          VX::textFont(11, VXWeight::regular), VX::muted, expanded_));
    column->addWidget(expanded_);
}

QString SessionSnapshotRow::meta(const SessionSnapshot& snapshot) {
    // createdAt counts seconds from the reference date: the offset turns it into Unix seconds, the
    // factor into milliseconds, and the cast drops what is smaller.
    const auto created = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>((snapshot.createdAt + kReferenceDateUnixSeconds) * 1000));
    // The length stays in seconds however long it is: 83.46 shows as "83.5s".
    return QLocale().toString(created, QLocale::ShortFormat) + " · " +
           QString::fromStdString(cFormat("%.1fs", snapshot.duration));
}

bool SessionSnapshotRow::shows(const SessionSnapshot& snapshot, Look look,
                               const LibrarySpectrum* spectrum) const {
    // A null spectrum matches only a graph that has none; a given one is compared by value, so a
    // different pointer to equal data counts as the same.
    const bool sameSpectrum = spectrum ? graph_->spectrum() == *spectrum : !graph_->spectrum();
    return snapshot == snapshot_ && look == look_ && sameSpectrum;
}

void SessionSnapshotRow::present(const SessionSnapshot& snapshot, Look look,
                                 const LibrarySpectrum* spectrum) {
    if (shows(snapshot, look, spectrum)) return;
    // Has to be worked out before snapshot_ and look_ are overwritten. It is true when editing
    // begins or moves to another snapshot, and false when the same snapshot returns with a changed
    // name, so typing does not take the focus again each time.
    const bool startsEditing = look.editing && !(look_.editing && snapshot_.id == snapshot.id);
    // Stored before showPreview() runs, which compares the player's id with snapshot_.id; with the
    // old id the play button would follow the snapshot shown before.
    snapshot_ = snapshot;
    look_ = look;
    showText(snapshot, look);
    if (startsEditing) nameField_->setFocus();
    graph_->setSnapshot(snapshot.id, snapshot.waveform);
    // The graph gets its own copy, so the caller's pointer need only be valid during this call.
    graph_->setSpectrum(spectrum ? std::optional(*spectrum) : std::nullopt);
    showPreview();
    // The row's own background depends on look_.current, and repainting the children alone would
    // not renew it.
    update();
}

int SessionSnapshotRow::heightFor(const SessionSnapshot& snapshot, Look look, int width) {
    // A row that was never shown may not have its final style and fonts yet, and the measurement
    // depends on them.
    ensurePolished();
    showText(snapshot, look);
    // Drops the sizes the layout has cached, so that the text and visibility just set are the ones
    // measured.
    layout()->invalidate();
    const int height = heightForWidth(width);
    // heightForWidth() is negative when no visible item's height depends on the width, as can
    // happen while the wrapping name is hidden for editing; the size hint serves then.
    return height >= 0 ? height : sizeHint().height();
}

bool SessionSnapshotRow::fitsOneLine(const std::string& name, int width) const {
    const QMargins margins = layout()->contentsMargins();
    // With the margins of 8 on each side, a row 300 wide leaves 284: a name 284 wide fits, one of
    // 285 does not. An empty name gives false at any width.
    return !name.empty() && name_->fontMetrics().horizontalAdvance(QString::fromStdString(name)) <=
                                width - margins.left() - margins.right();
}

void SessionSnapshotRow::showText(const SessionSnapshot& snapshot, Look look) {
    const QString name = QString::fromStdString(snapshot.name);
    currentLabel_->setVisible(look.current);
    name_->setText(name);
    name_->setVisible(!look.editing);
    // setText() moves the cursor to the end and clears the undo history, so a name that comes back
    // just as it was typed must not be set again.
    if (nameField_->text() != name) nameField_->setText(name);
    nameField_->setVisible(look.editing);
    meta_->setText(meta(snapshot));
    expanded_->setVisible(look.expanded);
}

QAbstractButton* SessionSnapshotRow::playButton() const {
    return play_;
}

// The row and its graph keep the bare pointer without owning it, so it must stay valid until
// another, or null, is set.
void SessionSnapshotRow::setPlayer(const SessionLibraryPlayer* player) {
    player_ = player;
    graph_->setPlayer(player);
    showPreview();
}

void SessionSnapshotRow::showPreview() {
    // A paused preview of this snapshot counts as not playing: the button offers play and the
    // frames stop, while the graph, which checks only the id, keeps its play head.
    const bool playing = player_ && player_->id().get() == snapshot_.id && player_->playing().get();
    if (playing != play_->isPlaying()) play_->setPlaying(playing);
    graph_->setAnimating(playing);
    // Needed even when the frames have just stopped, since no further tick would draw the final
    // state.
    graph_->update();
}

void SessionSnapshotRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), look_.current ? VX::withOpacity(VX::accentHi, 0.3) : VX::surface);
}

void SessionSnapshotRow::mouseReleaseEvent(QMouseEvent* event) {
    // The row gets the release even when the pointer was dragged off it, so the position test lets
    // the user back out of a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        calls_.toggleSelected(snapshot_.id);
}

void SessionSnapshotRow::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu must outlive this function; without this attribute
    // closed menus would pile up until the row is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction("Rename", this, [this] { calls_.startRename(snapshot_.id); });
    menu->addAction("Delete…", this, [this] { calls_.askDelete(snapshot_.id); });
    menu->popup(event->globalPos());
}

} // namespace kr
