#pragma once

#include "Platform/Queues/Subscription.h"

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;

namespace kr {

class InputRoutingStore;
class ViewTuningState;

// One enabled device's box: its name, "−" and "RESET", its status, and a row
// per displayed channel (name, pair menu, mute, solo, meter, pan and gain
// faders), built only once scrolled into view. Holds its store weakly: the
// collection replaces its device stores at every attach.
class DeviceInputRoutingPanel final : public QWidget {
public:
    DeviceInputRoutingPanel(std::weak_ptr<InputRoutingStore> store, ViewTuningState& viewTuning,
                            std::function<void()> remove, QWidget* parent = nullptr);
    ~DeviceInputRoutingPanel() override;

    // The 30 Hz tick: meters, the stopped line, and rows come into view.
    void refreshLive();
    // The rows built so far, by channel.
    std::vector<QWidget*> rows() const;

private:
    class ChannelList;
    class ChannelRow;

    void refresh();

    std::weak_ptr<InputRoutingStore> store_;
    QLabel* name_;
    QLabel* status_;
    QLabel* stopped_;
    ChannelList* list_;
    std::vector<Subscription> watches_;
};

} // namespace kr
