#pragma once

#include "Platform/Queues/Subscription.h"
#include "Platform/Settings/DefaultsValue.h"

#include <QTimer>
#include <QWidget>
#include <vector>

class QMenu;
class QVBoxLayout;

namespace kr {

class DeviceInputRoutingPanel;
class InputRoutingStore;
class InputScenesRow;
class ViewTuningState;

// The side panel that mixes the enabled input devices into the looper's
// input: a header (collapse, "INPUTS", the device menu), the scenes row, one
// box per enabled device and a caption. It keeps no mix of its own; meters
// and the stopped line follow the captures at 30 Hz.
class InputRoutingPanel final : public QWidget {
public:
    explicit InputRoutingPanel(InputRoutingStore& store, ViewTuningState& viewTuning,
                               QWidget* parent = nullptr);

    // One tick of the 30 Hz timer.
    void refreshLive();

    QMenu* deviceMenu() const { return deviceMenu_; }
    InputScenesRow* scenesRow() const { return scenes_; }
    const std::vector<DeviceInputRoutingPanel*>& boxes() const { return boxes_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildBoxes();
    void rebuildDeviceMenu();

    InputRoutingStore& store_;
    ViewTuningState& viewTuning_;
    DefaultsValue<bool> shown_{"showInputRouting", false};
    QMenu* deviceMenu_;
    InputScenesRow* scenes_;
    QWidget* boxList_;
    QVBoxLayout* boxColumn_;
    std::vector<DeviceInputRoutingPanel*> boxes_;
    QTimer meters_;
    std::vector<Subscription> watches_;
};

} // namespace kr
