#pragma once

#include <QScrollArea>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kr {

// A scrolling column that has rows only for the items in view and a screenful
// either side, made once and reused as it scrolls: a row keeps its item while
// that stays in the window, and is presented again only when the item changed.
// Rows are placed by their heights, equal or measured, on a canvas the owner
// may share with rows of its own above and below.
class LazyRowList final : public QScrollArea {
public:
    using MakeRow = std::function<QWidget*()>;

    // The items the rows show, by index. The callbacks read what `count` was
    // taken from; an item's content changes only with new items.
    struct Items {
        int count = 0;
        // Tells an item from the others while the list changes around it.
        std::function<std::string(int index)> key;
        // The item's row height at that width.
        std::function<int(int index, int width)> height;
        // Whether the row shows the item as it stands now: asked when the
        // items are set and when a row is taken for another item.
        std::function<bool(const QWidget& row, int index)> shows;
        std::function<void(QWidget& row, int index)> present;
    };

    // The canvas holds the rows; `make` gives a new row, not yet showing an item.
    LazyRowList(QWidget* canvas, MakeRow make, QWidget* parent = nullptr);

    // Equal heights: every item's row is that high.
    static std::function<int(int, int)> equalHeights(int height);

    // Spacing and margins take effect with the next items.
    void setSpacing(int spacing) { spacing_ = spacing; }
    // Room on the canvas above the first row and below the last.
    void setMargins(int top, int bottom);
    // Places every item, then shows the rows of those in the window.
    void setItems(Items items);

    // The rows showing items now, by index.
    const std::map<int, QWidget*>& madeRows() const { return shown_; }
    // Every row made, showing an item or kept to show another.
    const std::vector<QWidget*>& everyRow() const { return every_; }
    // The row showing the item of that key; none while it is out of the window.
    QWidget* row(const std::string& key) const;
    // The items whose places meet the view, as [first, end).
    std::pair<int, int> inView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Place {
        int top = 0;
        int height = 0;
    };

    void place();
    void layOut(bool itemsChanged = false);
    // The items whose places meet the band from `top` to `bottom`.
    std::pair<int, int> within(int top, int bottom) const;
    QWidget* takeRow();

    QWidget* canvas_;
    MakeRow make_;
    Items items_;
    int spacing_ = 0;
    int top_ = 0;
    int bottom_ = 0;
    int placedWidth_ = -1;
    std::vector<Place> places_;
    std::map<int, QWidget*> shown_;
    std::map<std::string, QWidget*> byKey_;
    std::vector<QWidget*> every_;
    // Rows out of the window, kept to show other items.
    std::vector<QWidget*> spare_;
};

} // namespace kr
