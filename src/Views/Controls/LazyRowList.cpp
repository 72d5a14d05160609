/*
 * Shows a long list with few widgets: only rows within one screen of the visible part have one,
 * and rows that leave that window are reused. place() works out the position of each item, and
 * layOut() binds widgets to the items near the scroll position. New items and width changes need
 * both steps in that order; scrolling needs just the second.
 */
#include "Views/Controls/LazyRowList.h"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>

namespace kr {

LazyRowList::LazyRowList(QWidget* canvas, MakeRow make, QWidget* parent)
    : QScrollArea(parent), canvas_(canvas), make_(std::move(make)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setWidget(canvas_);
    // The owner's background shows through the gaps and the free space under the rows.
    viewport()->setAutoFillBackground(false);
    canvas_->setAutoFillBackground(false);
    // A taller view needs more rows, a wider one rows placed anew.
    canvas_->installEventFilter(this);
    viewport()->installEventFilter(this);
    // Scrolling moves the window but no item, so the stored places stay valid.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layOut(); });
}

std::function<int(int, int)> LazyRowList::equalHeights(int height) {
    return [height](int, int) { return height; };
}

// Only stores the values; they take effect at the next place(), so set them before setItems().
void LazyRowList::setMargins(int top, int bottom) {
    top_ = top;
    bottom_ = bottom;
}

void LazyRowList::setItems(Items items) {
    items_ = std::move(items);
    // Must come before layOut(), which uses indices from the places to read the new items.
    place();
    layOut(true);
}

// Null when the item lies outside the laid-out window, even if it is in the list.
QWidget* LazyRowList::row(const std::string& key) const {
    const auto found = byKey_.find(key);
    return found == byKey_.end() ? nullptr : found->second;
}

// A half-open index range without the extra screens that layOut() adds.
std::pair<int, int> LazyRowList::inView() const {
    const int top = verticalScrollBar()->value();
    return within(top, top + viewport()->height());
}

bool LazyRowList::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == canvas_ || watched == viewport()) && event->type() == QEvent::Resize) {
        // Measured heights follow the width.
        if (canvas_->width() != placedWidth_) place();
        layOut();
    }
    return QScrollArea::eventFilter(watched, event);
}

void LazyRowList::place() {
    placedWidth_ = canvas_->width();
    places_.clear();
    places_.reserve(size_t(std::max(items_.count, 0)));
    int y = top_;
    for (int index = 0; index < items_.count; ++index) {
        places_.push_back({y, items_.height(index, placedWidth_)});
        y += places_.back().height + spacing_;
    }
    // The last row adds a spacing that is taken off here. With a top margin of 4, spacing 2 and
    // three rows of 20, the tops are 4, 26 and 48, y ends at 70 and rows is 64.
    const int rows = places_.empty() ? 0 : y - spacing_ - top_;
    // The minimum height is what gives the scroll area its range, since the canvas is otherwise
    // resized to the viewport.
    canvas_->setMinimumHeight(top_ + rows + bottom_);
}

// Binary search, which needs tops and bottoms in ascending order. For rows at 4, 26 and 48, each
// 20 high, the range 24 to 48 gives {1, 2}: rows that merely touch an edge are left out.
std::pair<int, int> LazyRowList::within(int top, int bottom) const {
    const auto first = std::ranges::partition_point(
        places_, [top](const Place& place) { return place.top + place.height <= top; });
    const auto end = std::ranges::partition_point(
        places_, [bottom](const Place& place) { return place.top < bottom; });
    return {int(first - places_.begin()), int(std::max(end, first) - places_.begin())};
}

void LazyRowList::layOut(bool itemsChanged) {
    const int screen = std::max(viewport()->height(), 1);
    const int top = verticalScrollBar()->value();
    // With a screen of 400 scrolled to 1000, this covers 600 to 1800.
    const auto [first, end] = within(top - screen, top + 2 * screen);
    std::vector<std::string> keys;
    for (int index = first; index < end; ++index)
        keys.push_back(items_.key(index));
    std::map<std::string, QWidget*> kept;
    // Rows whose item stays in the window keep it; the others are freed first.
    for (const std::string& key : keys)
        if (const auto found = byKey_.find(key); found != byKey_.end()) {
            // Moving the entry out of byKey_ leaves only the rows to be freed there. Keys must be
            // unique within the window, or two items would share one widget.
            kept.insert(*found);
            byKey_.erase(found);
        }
    for (auto& [key, row] : byKey_)
        spare_.push_back(row);
    shown_.clear();
    const int width = canvas_->width();
    for (int index = first; index < end; ++index) {
        // A new key creates a null entry, and the reference lets the widget taken below be stored
        // in it.
        QWidget*& row = kept[keys[size_t(index - first)]];
        // A row that kept its item shows it still unless the items changed.
        const bool taken = !row;
        if (taken) row = takeRow();
        // A reused row may still show this very item, so it is asked first and filled only if it
        // does not.
        if ((taken || itemsChanged) && !items_.shows(*row, index)) items_.present(*row, index);
        const Place& place = places_[size_t(index)];
        const QRect at(0, place.top, width, place.height);
        if (row->geometry() != at) row->setGeometry(at);
        row->show();
        shown_[index] = row;
    }
    // Rows left over are hidden, not deleted, and wait here for the next call.
    for (QWidget* row : spare_)
        row->hide();
    byKey_ = std::move(kept);
}

// Makes a widget only when no spare is left, so their number grows to the most ever needed at
// once.
QWidget* LazyRowList::takeRow() {
    if (spare_.empty()) {
        QWidget* row = make_();
        // Row geometry is in canvas coordinates, so the canvas must be the parent. Reparenting
        // hides a widget; layOut() shows it again.
        if (row->parentWidget() != canvas_) row->setParent(canvas_);
        every_.push_back(row);
        return row;
    }
    QWidget* row = spare_.back();
    spare_.pop_back();
    return row;
}

} // namespace kr
