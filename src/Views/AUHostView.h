#pragma once

#include <QWidget>

namespace kr {

class AUPluginHost;
class Actions;
class LooperState;

// The AU Plugins window's content. Empty for now: it keeps what it will show.
class AUHostView final : public QWidget {
public:
    explicit AUHostView(LooperState& state, Actions* actions, AUPluginHost* pluginHost,
                        QWidget* parent = nullptr);

private:
    LooperState& state_;
    Actions* actions_;
    AUPluginHost* pluginHost_;
};

} // namespace kr
