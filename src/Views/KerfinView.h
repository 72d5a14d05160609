#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

namespace kr {

class KerfinState;
class ViewTuningState;

// The sampler window's content. Empty for now: it keeps what it will show.
class KerfinView final : public QWidget {
public:
    explicit KerfinView(KerfinState& state, ViewTuningState& tuning,
                        std::function<void(int64_t)> onTrigger, std::function<void()> onStopAll,
                        std::function<void()> onMultiply, std::function<void()> onDivide,
                        QWidget* parent = nullptr);

private:
    KerfinState& state_;
    ViewTuningState& tuning_;
    std::function<void(int64_t)> onTrigger_;
    std::function<void()> onStopAll_;
    std::function<void()> onMultiply_;
    std::function<void()> onDivide_;
};

} // namespace kr
