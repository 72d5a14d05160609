#pragma once

#include <QScrollArea>
#include <functional>
#include <map>

namespace kr {

// A scrolling column of equally high rows that makes a row only when it
// scrolls into view and drops the rows that leave it.
class LazyRowList final : public QScrollArea {
public:
    using MakeRow = std::function<QWidget*(int index)>;

    explicit LazyRowList(int bottomMargin, QWidget* parent = nullptr);

    // Drops every row; the old ones go once their events are done (a row may
    // be the one whose click asked for this).
    void setRows(int count, int rowHeight, MakeRow make);
    // The rows made now, by index.
    const std::map<int, QWidget*>& madeRows() const { return made_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void materialise();
    static void drop(QWidget* row);

    int bottomMargin_;
    int count_ = 0;
    int rowHeight_ = 1;
    MakeRow make_;
    QWidget* canvas_;
    std::map<int, QWidget*> made_;
};

} // namespace kr
