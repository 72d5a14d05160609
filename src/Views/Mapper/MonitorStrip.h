#pragma once

#include "Input/BindingSource.h"
#include "Platform/Queues/Subscription.h"

#include <QColor>
#include <QWidget>
#include <vector>

namespace kr {

class InputMonitor;

// The mapping window's one-line bar: the last input of the shown source and
// whether that source is held back from firing actions. Reads the monitor only.
class MonitorStrip final : public QWidget {
public:
    MonitorStrip(InputMonitor& monitor, BindingSource source, const QColor& accent,
                 QWidget* parent = nullptr);

    void setSource(BindingSource source, const QColor& accent);

    bool hasEvent() const;
    QString label() const;
    QString value() const;
    QString status() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InputMonitor& monitor_;
    BindingSource source_;
    QColor accent_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kr
