#pragma once

#include <QWidget>

namespace kr {

class InputRoutingStore;
class ViewTuningState;

// The input-routing side panel over the collection store. Empty for now: it keeps what it will
// show.
class InputRoutingPanel final : public QWidget {
public:
    explicit InputRoutingPanel(InputRoutingStore& store, ViewTuningState& viewTuning,
                               QWidget* parent = nullptr);

private:
    InputRoutingStore& store_;
    ViewTuningState& viewTuning_;
};

} // namespace kr
