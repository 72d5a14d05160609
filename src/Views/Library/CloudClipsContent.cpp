/*
 * Lists the library's clips that match a filter and rescans the library periodically while the
 * panel is shown. Typing, setFilter() and changes to the library's clips all lead to refresh(),
 * which rebuilds shown_, hands it to the list and puts a message in the list's place when nothing
 * is left. The list reaches clips through indexes into shown_, whereas the rows' callbacks keep a
 * clip's id and look it up in the library when they run.
 */
#include "Views/Library/CloudClipsContent.h"

#include "Library/CloudLibrary.h"
#include "Platform/Queues/RepeatingTimer.h"
#include "State/Actions.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Controls/LazyRowList.h"
#include "Views/Controls/LibraryText.h"
#include "Views/Library/CloudClipRow.h"
#include "Views/Library/PlainButton.h"
#include "Views/Library/RowsWell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>

namespace kr {
namespace {

constexpr int kRowSpacing = 3;

using LibraryText::label;
using LibraryText::legacyLook;
using LibraryText::lookFont;
using LibraryText::white;

// Writes a colour for a style sheet, with alpha on the same 0 to 255 scale as the other channels:
// white at alpha 128 becomes "rgba(255, 255, 255, 128)".
QString rgba(const QColor& color) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace

CloudClipsContent::CloudClipsContent(CloudLibrary& library, Actions* actions, QString& filter,
                                     bool titled, QWidget* parent)
    : QWidget(parent), library_(library), actions_(actions), filter_(filter) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window,
                     legacyLook() ? QColor::fromRgbF(0.05f, 0.055f, 0.08f) : VX::bg);
    setPalette(palette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    if (titled) column->addWidget(label("Library", KorvalinFonts::brand(14), white(0.86), this));

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(label("iCloud", KorvalinFonts::brand(10), white(0.5), this));
    filterField_ = new QLineEdit(filter_, this);
    filterField_->setPlaceholderText("filter");
    filterField_->setFont(lookFont(12, 11));
    filterField_->setTextMargins(6, 3, 6, 3);
    // Outside the legacy look the border is fully transparent but still 1px wide, so the field
    // takes the same room in both looks.
    filterField_->setStyleSheet(
        QString("QLineEdit { color: %1; background: %2; border: 1px solid %3; }")
            .arg(rgba(white(0.8)), rgba(QColor::fromRgbF(0.08f, 0.09f, 0.12f)),
                 rgba(white(legacyLook() ? 0.2 : 0))));
    // textEdited fires for the user's typing but not for setText(), so setFilter() can fill the
    // field without starting a second refresh from here.
    connect(filterField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        filter_ = text;
        refresh();
    });
    controls->addWidget(filterField_, 1);
    controls->addWidget(new PlainButton("RESCAN", KorvalinFonts::brand(10), white(0.6),
                                        [this] { library_.scan(); }));
    column->addLayout(controls);

    rows_ = new RowsWell;
    // Rows start with an empty clip and get their content and callbacks later, through present().
    list_ = new LazyRowList(
        rows_, [this] { return new CloudClipRow({}, rows_); }, this);
    list_->setSpacing(kRowSpacing);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Styled on the bar alone: a style sheet on the scroll area would give it
    // and its rows the application's light palette in place of the panel's.
    list_->verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { background: transparent; width: 6px; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 50); }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }");
    column->addWidget(list_, 1);
    empty_ = label({}, lookFont(12, 11), legacyLook() ? white(0.45) : VX::muted, this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    column->addWidget(empty_, 1);
    column->addWidget(label("drag onto tracks · double-click loads active track", lookFont(11, 9),
                            legacyLook() ? white(0.35) : VX::muted, this));

    watchClips_ = library_.clips().subscribe([this](const auto&) { refresh(); });
    // Fills the panel from the clips the library already has, without waiting for a change.
    refresh();
}

CloudClipsContent::~CloudClipsContent() = default;

// Keeps the library's order. An empty filter passes everything; otherwise the text may occur
// anywhere in the title or the app name, in either case: "dru" finds "My Drums".
std::vector<CloudClip> CloudClipsContent::visible(const std::vector<CloudClip>& clips,
                                                  const QString& filter) {
    if (filter.isEmpty()) return clips;
    std::vector<CloudClip> shown;
    for (const CloudClip& clip : clips)
        if (QString::fromStdString(clip.title).contains(filter, Qt::CaseInsensitive) ||
            QString::fromStdString(clip.app).contains(filter, Qt::CaseInsensitive))
            shown.push_back(clip);
    return shown;
}

void CloudClipsContent::setFilter(const QString& filter) {
    filterField_->setText(filter);
    filter_ = filter;
    refresh();
}

// Scans at once, since the timer's job is the later rescans, then repeats at kRescanInterval until
// hideEvent() drops the timer.
void CloudClipsContent::showEvent(QShowEvent*) {
    library_.scan();
    rescans_ = std::make_unique<RepeatingTimer>(
        MainQueue::main(), std::chrono::duration_cast<MainQueue::Duration>(kRescanInterval),
        [this] { library_.scan(); });
}

void CloudClipsContent::hideEvent(QHideEvent*) {
    rescans_.reset();
}

// Gives null when the clip has left the library. The pointer leads into the library's own list, so
// use it at once and do not store it.
const CloudClip* CloudClipsContent::current(const std::string& id) const {
    const auto& clips = library_.clips().get();
    const auto found = std::ranges::find(clips, id, &CloudClip::id);
    return found == clips.end() ? nullptr : &*found;
}

void CloudClipsContent::loadIntoActiveTrack(const CloudClip& clip) {
    if (!actions_) return;
    if (clip.isDownloaded) {
        actions_->importFile(clip.url);
        return;
    }
    // The callback copies the url and the actions pointer rather than capturing this or the clip,
    // so it needs neither the panel nor the list entry when the download ends. The Actions object
    // must still exist then. A download that did not arrive imports nothing.
    library_.download(clip, [actions = actions_, url = clip.url](bool arrived) {
        if (arrived) actions->importFile(url);
    });
}

// The callbacks hold the id by value because the clip may change or vanish before a click. A clip
// shown as cloud-only that has since arrived is then imported directly on a double click, and its
// download button does nothing.
void CloudClipsContent::present(CloudClipRow& row, const CloudClip& clip) {
    const std::string id = clip.id;
    row.setClip(clip);
    row.setCallbacks(
        [this, id] {
            if (const CloudClip* now = current(id)) loadIntoActiveTrack(*now);
        },
        [this, id] {
            if (const CloudClip* now = current(id); now && !now->isDownloaded)
                library_.download(*now);
        });
}

// Measured once on a temporary row and kept for all rows; 0 means not measured yet. The first call
// needs shown_ to be non-empty, which layOutRows() checks.
int CloudClipsContent::rowHeight() {
    if (rowHeight_ == 0) rowHeight_ = CloudClipRow(shown_.front(), rows_).sizeHint().height();
    return rowHeight_;
}

void CloudClipsContent::layOutRows() {
    // The functions read shown_ itself, not a copy, so each change to shown_ must be followed by
    // this call to keep count and indexes in step.
    list_->setItems({
        .count = int(shown_.size()),
        .key = [this](int index) { return shown_[size_t(index)].id; },
        .height = LazyRowList::equalHeights(shown_.empty() ? 0 : rowHeight()),
        .shows =
            [this](const QWidget& row, int index) {
                return static_cast<const CloudClipRow&>(row).clip() == shown_[size_t(index)];
            },
        .present =
            [this](QWidget& row, int index) {
                present(static_cast<CloudClipRow&>(row), shown_[size_t(index)]);
            },
    });
}

void CloudClipsContent::refresh() {
    shown_ = visible(library_.clips().get(), filter_);
    layOutRows();
    list_->setVisible(!shown_.empty());
    empty_->setVisible(shown_.empty());
    // Tells an empty library from a filter without matches: with five clips and the filter "zz"
    // the text is: No clips match "zz".
    empty_->setText(library_.clips().get().empty()
                        ? "No synced clips found under ~/Library/Mobile Documents.\n"
                          "Record something in nimbra and let iCloud sync."
                        : "No clips match \"" + filter_ + "\".");
}

} // namespace kr
