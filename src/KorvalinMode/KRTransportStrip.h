#pragma once

#include "Platform/Queues/Subscription.h"

#include <QWidget>
#include <array>
#include <vector>

namespace kr {

class Actions;
class KRStripButton;
class LooperState;

// The row of eight transport buttons under the stage: play/stop, record,
// rewind, reverse, loop in, loop out, loop on/off and overwrite, each lit
// while its state is on and sharing the width evenly. Without actions the
// buttons show but do nothing. Main thread.
class KRTransportStrip final : public QWidget {
public:
    KRTransportStrip(LooperState& state, Actions* actions, QWidget* parent = nullptr);
    ~KRTransportStrip() override;

    const std::array<KRStripButton*, 8>& buttons() const { return buttons_; }

    // Follows the state's lit flags and the play button's label.
    void refresh();

private:
    // IN and OUT: not while a session operation holds the transport.
    void loopPoint(bool in);

    LooperState& state_;
    Actions* actions_;
    std::array<KRStripButton*, 8> buttons_{};
    std::vector<Subscription> subscriptions_;
};

} // namespace kr
