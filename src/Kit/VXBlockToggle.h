#pragma once

#include "Platform/Queues/Observable.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>

namespace kr {

// A check box of the kit: a 20-point block selector and, when the label is not
// empty, the label 8 points to its right. A click anywhere in it flips the
// caller's value; it repaints when that value changes. Accessible as a
// checkable control whose value reads "on" or "off".
class VXBlockToggle final : public QAbstractButton {
public:
    static constexpr double kSelectorSize = 20;
    static constexpr double kInset = 4;
    static constexpr double kSpacing = 8;

    VXBlockToggle(const QString& label, Observable<bool>& isOn, const QColor& tint,
                  bool fillsHeight, const QFont& labelFont, QWidget* parent = nullptr);

    bool isOn() const { return isOn_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Observable<bool>& isOn_;
    QColor tint_;
};

} // namespace kr
