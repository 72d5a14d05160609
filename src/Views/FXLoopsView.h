#pragma once

#include <QWidget>

namespace kr {

class AUPluginHost;
class Actions;
class LooperState;
class ViewTuningState;

// The FX Loops window's content. Empty for now: it keeps what it will show.
class FXLoopsView final : public QWidget {
public:
    explicit FXLoopsView(LooperState& state, ViewTuningState& viewTuning, Actions* actions,
                         AUPluginHost* pluginHost, QWidget* parent = nullptr);

private:
    LooperState& state_;
    ViewTuningState& viewTuning_;
    Actions* actions_;
    AUPluginHost* pluginHost_;
};

} // namespace kr
