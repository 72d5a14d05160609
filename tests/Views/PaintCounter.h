/*
 * Installs itself as an event filter on widgets and tallies their paint events by widget, so a
 * test can tell how often each was repainted.
 */
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <cstdint>
#include <map>

namespace kr::test {

// Counts the paint events each watched widget gets.
class PaintCounter final : public QObject {
public:
    void watch(QWidget* widget) { widget->installEventFilter(this); }
    int64_t total() const {
        int64_t sum = 0;
        for (const auto& [widget, count] : paints)
            sum += count;
        return sum;
    }
    std::map<QObject*, int64_t> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched];
        // False passes the event on, so the watched widget still paints.
        return false;
    }
};

} // namespace kr::test
