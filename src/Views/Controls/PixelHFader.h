#pragma once

#include "Platform/Queues/Subscription.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace kr {

class ViewTuningState;

// A short label and a horizontal bar drawn in whole blocks of the interface's
// pixel grid, over a value in 0...1 that its owner holds and converts. A drag
// snaps to the bar's block steps; a double-click or a Ctrl-drag asks the owner
// to reset. The owner sets the height.
class PixelHFader final : public QWidget {
public:
    PixelHFader(const QString& label, ViewTuningState& viewTuning, double value, double centerMark,
                const QColor& color, std::function<void(double)> onChange,
                std::function<void()> onReset, QWidget* parent = nullptr);

    // The owner's value came back: shown unless a drag or reset shows its own.
    void setValue(double value);
    // The owner's value, as last given.
    double value() const;
    void setColor(const QColor& color);
    void setLabel(const QString& label);
    // The part that takes the pointer.
    QWidget* bar() const;
    // Label frame: 10 for one character, else 28.
    static int labelWidth(const QString& label);

private:
    class Bar;

    QLabel* label_;
    Bar* bar_;
    std::vector<Subscription> watches_;
};

} // namespace kr
