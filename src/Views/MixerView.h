#pragma once

#include <QWidget>
#include <functional>
#include <string>

namespace kr {

class Actions;
class LooperState;
class ViewTuningState;

// The mixer window's content. Empty for now: it keeps what it will show.
class MixerView final : public QWidget {
public:
    explicit MixerView(LooperState& state, ViewTuningState& viewTuning, Actions* actions,
                       std::function<void(const std::string&)> onMidiLearn,
                       QWidget* parent = nullptr);

private:
    LooperState& state_;
    ViewTuningState& viewTuning_;
    Actions* actions_;
    std::function<void(const std::string&)> onMidiLearn_;
};

} // namespace kr
