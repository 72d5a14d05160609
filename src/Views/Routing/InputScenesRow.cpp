/*
 * Shows the store's scenes as chips and turns clicks and menu choices on them into store calls.
 * Every relevant change in the store ends in rebuild(), which discards all chips and makes new
 * ones. The rename in progress is therefore kept in the row, as renamingID_ and renameText_, and
 * not in the name field: a rebuild in the middle of typing puts a new field in place with the text
 * so far. Starting, committing and cancelling a rename change that state first and rebuild
 * afterwards.
 */
#include "Views/Routing/InputScenesRow.h"

#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "State/InputRoutingStore.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Controls/InputRoutingText.h"
#include "Views/Controls/LooperButton.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace kr {
namespace {
// Chips, name field and scroll area share this height, so the strip fits without scrolling
// vertically.
constexpr int kChipHeight = 26;
} // namespace

// One scene's name on its colour. A single click waits out the double-click
// interval, so that a double-click only renames.
class InputScenesRow::Chip final : public QWidget {
public:
    // The font is set before the text is measured, as the width comes from its metrics; the extra
    // 12 pixels leave 6 on each side of the centred text. The scene is copied, so the chip does
    // not depend on the store's list staying as it was.
    Chip(InputScenesRow& row, const InputScene& scene, bool active, bool modified)
        : QWidget(row.strip_), row_(row), scene_(scene), active_(active),
          text_(QString::fromStdString(scene.name) + (active && modified ? " •" : "")) {
        setFont(KorvalinFonts::brand(10));
        setFixedSize(fontMetrics().horizontalAdvance(text_) + 12, kChipHeight);
        setToolTip("Click to recall · double-click to rename · right-click for more");
        setAccessibleName(text_);
        vandrelCursorContext(this, VandrelCursorContext::interactive);
        click_.setSingleShot(true);
        click_.setInterval(QApplication::doubleClickInterval());
        connect(&click_, &QTimer::timeout, this, [this] { row_.store_.recall(scene_.id); });

        // With this policy Qt builds the context menu from the widget's own actions, in the order
        // they are added below.
        setContextMenuPolicy(Qt::ActionsContextMenu);
        addAction(menuItem("Save Current Mix Here", [this] { row_.store_.overwrite(scene_.id); }));
        addAction(menuItem("Rename", [this] { row_.startRename(scene_); }));
        auto* divider = new QAction(this);
        divider->setSeparator(true);
        addAction(divider);
        addAction(menuItem("Delete", [this] { row_.store_.deleteScene(scene_.id); }));
    }

    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), active_ ? VX::accent : VX::lift);
        painter.setPen(active_ ? VX::bg : VX::text);
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }
    // A double-click arrives as release, double-click, release. The first release starts the
    // timer, the double-click stops it and sets the flag, and the second release, if it still
    // reaches this chip, clears the flag instead of starting a recall.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        if (afterDoubleClick_) {
            afterDoubleClick_ = false;
            return;
        }
        click_.start();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        click_.stop();
        afterDoubleClick_ = true;
        // This rebuilds the row and hides this chip, but deletion waits for the event loop, so
        // scene_ stays valid throughout the call.
        row_.startRename(scene_);
    }

private:
    QAction* menuItem(const QString& title, std::function<void()> action) {
        auto* item = new QAction(title, this);
        connect(item, &QAction::triggered, this, std::move(action));
        return item;
    }

    InputScenesRow& row_;
    InputScene scene_;
    bool active_;
    QString text_;
    QTimer click_;
    bool afterDoubleClick_ = false;
};

// The name being edited, on a well shaded from the top.
class InputScenesRow::NameField final : public QLineEdit {
public:
    // textEdited reports typing only, not text set by code, so filling a new field does not write
    // back to the row. Each edit is copied out at once because the next rebuild discards this
    // field.
    NameField(InputScenesRow& row, const QString& text) : QLineEdit(text, row.strip_), row_(row) {
        setFont(KorvalinFonts::brand(10));
        setFixedSize(100, kChipHeight);
        setFrame(false);
        setTextMargins(4, 0, 4, 0);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Base, VX::well);
        palette.setColor(QPalette::Text, VX::text);
        setPalette(palette);
        connect(this, &QLineEdit::textEdited, this,
                [this](const QString& edited) { row_.renameText_ = edited; });
        connect(this, &QLineEdit::returnPressed, this, [this] { row_.commitRename(); });
    }

protected:
    // Escape ends here and is not passed on. Return goes through the base class, whose
    // returnPressed signal commits the name.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            row_.cancelRename();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    // The shade is laid over what the line edit has drawn, from 55 % black at the top edge to
    // nothing 10 pixels down.
    void paintEvent(QPaintEvent* event) override {
        QLineEdit::paintEvent(event);
        QPainter painter(this);
        QLinearGradient shade(0, 0, 0, 10);
        shade.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.55f));
        shade.setColorAt(1, Qt::transparent);
        painter.fillRect(QRectF(0, 0, width(), 10), shade);
    }

private:
    InputScenesRow& row_;
};

InputScenesRow::InputScenesRow(InputRoutingStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(new LooperButton(
                          "+ SCENE", false, "Save all selected devices, pairs and mix settings", 76,
                          26, 10, [this] { store_.addScene(); }, this),
                      0, Qt::AlignLeft);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(kChipHeight);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    strip_ = new QWidget;
    chipRow_ = new QHBoxLayout(strip_);
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(4);
    scroll->setWidget(strip_);
    // Must come after setWidget(), which switches the background fill on.
    strip_->setAutoFillBackground(false);
    column->addWidget(scroll);

    // The same callback serves all five values, because the modified mark is asked for afresh in
    // each rebuild and may turn on any of them.
    const auto refresh = [this](const auto&) { rebuild(); };
    watches_.push_back(store_.scenes().subscribe(refresh));
    watches_.push_back(store_.activeSceneID().subscribe(refresh));
    watches_.push_back(store_.mixChanges().subscribe(refresh));
    watches_.push_back(store_.devices().subscribe(refresh));
    watches_.push_back(store_.enabledUIDs().subscribe(refresh));
    rebuild();
}

std::vector<QWidget*> InputScenesRow::chips() const {
    return chips_;
}

void InputScenesRow::rebuild() {
    // The chip being clicked may be among the old ones: they go once its event is over.
    chips_.clear();
    // The layout item is deleted at once and its widget later; hiding the widget keeps it from
    // showing beside its replacement until then.
    while (QLayoutItem* item = chipRow_->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }

    const auto& scenes = store_.scenes().get();
    if (scenes.empty()) {
        chipRow_->addWidget(inputRoutingLabel("+ SCENE saves all inputs",
                                              inputRoutingFont(InputRoutingText::emptyScenes),
                                              VX::muted, strip_));
    }
    // Asked once for the whole row; Chip applies the answer only to the active scene.
    const bool modified = store_.activeSceneModified();
    bool fieldPlaced = false;
    for (const auto& scene : scenes) {
        QWidget* chip;
        // An empty renamingID_ equals no scene's ID. The flag allows one field at most, since two
        // would write to the same renameText_.
        if (renamingID_ == scene.id && !fieldPlaced) {
            auto* field = new NameField(*this, renameText_);
            // The field is not visible yet; Qt keeps the request and gives it the focus once it is
            // shown.
            field->setFocus();
            chip = field;
            fieldPlaced = true;
        } else {
            chip = new Chip(*this, scene, store_.activeSceneID().get() == scene.id, modified);
        }
        chipRow_->addWidget(chip, 0, Qt::AlignVCenter);
        chips_.push_back(chip);
    }
    chipRow_->addStretch(1);
}

// Both values must be set before rebuild(), which reads them to place and fill the field. Starting
// on another scene replaces a rename still open and drops its text.
void InputScenesRow::startRename(const InputScene& scene) {
    renameText_ = QString::fromStdString(scene.name);
    renamingID_ = scene.id;
    rebuild();
}

// The ID is taken out and cleared before the store is called: a change notified from within
// rename() rebuilds the row, and with the ID still set it would put the field back. The last
// rebuild restores the chip even if the store notifies nothing.
void InputScenesRow::commitRename() {
    const auto id = renamingID_;
    renamingID_.reset();
    if (id) store_.rename(*id, renameText_.toStdString());
    rebuild();
}

void InputScenesRow::hideEvent(QHideEvent*) {
    // The check spares a rebuild when no name is being edited.
    if (renamingID_) cancelRename();
}

// renameText_ may stay as it is, since it is read only while an ID is set and startRename()
// overwrites it.
void InputScenesRow::cancelRename() {
    renamingID_.reset();
    rebuild();
}

} // namespace kr
