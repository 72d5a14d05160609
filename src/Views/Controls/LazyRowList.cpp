#include "Views/Controls/LazyRowList.h"

#include <QScrollBar>
#include <algorithm>

namespace kr {

LazyRowList::LazyRowList(int bottomMargin, QWidget* parent)
    : QScrollArea(parent), bottomMargin_(bottomMargin), canvas_(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    setWidget(canvas_);
    // Taking the widget turned its fill on: the window's background shows through.
    canvas_->setAutoFillBackground(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { materialise(); });
}

void LazyRowList::setRows(int count, int rowHeight, MakeRow make) {
    for (auto& [index, row] : made_)
        drop(row);
    made_.clear();
    count_ = count;
    rowHeight_ = std::max(rowHeight, 1);
    make_ = std::move(make);
    canvas_->setFixedHeight(count_ == 0 ? 0 : count_ * rowHeight_ + bottomMargin_);
    materialise();
}

void LazyRowList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    materialise();
}

void LazyRowList::materialise() {
    const int top = verticalScrollBar()->value();
    const int first = std::clamp(top / rowHeight_, 0, count_);
    const int last = std::clamp((top + viewport()->height()) / rowHeight_ + 1, 0, count_);
    for (auto it = made_.begin(); it != made_.end();) {
        if (it->first >= first && it->first < last) {
            ++it;
            continue;
        }
        drop(it->second);
        it = made_.erase(it);
    }
    const int width = viewport()->width();
    for (int index = first; index < last; ++index) {
        QWidget*& row = made_[index];
        if (!row) {
            row = make_(index);
            row->setParent(canvas_);
            row->show();
        }
        row->setGeometry(0, index * rowHeight_, width, rowHeight_);
    }
}

void LazyRowList::drop(QWidget* row) {
    row->hide();
    row->deleteLater();
}

} // namespace kr
