#pragma once

#include <QWidget>

namespace kr {

class KerfinState;
class LooperState;
class ViewTuningState;

// The minimap window's content. Empty for now: it keeps what it will show.
class MinimapPanelView final : public QWidget {
public:
    explicit MinimapPanelView(LooperState& looperState, KerfinState& kerfinState,
                              ViewTuningState& viewTuning, QWidget* parent = nullptr);

private:
    LooperState& looperState_;
    KerfinState& kerfinState_;
    ViewTuningState& viewTuning_;
};

} // namespace kr
