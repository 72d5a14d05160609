#pragma once

#include <QWidget>

namespace kr {

class ActionRegistry;
class BindingStore;
class InputMonitor;

// The input-mapping window's content. Empty for now: it keeps what it will show.
class InputMapperView final : public QWidget {
public:
    explicit InputMapperView(ActionRegistry& registry, BindingStore& store, InputMonitor& monitor,
                             QWidget* parent = nullptr);

private:
    ActionRegistry& registry_;
    BindingStore& store_;
    InputMonitor& monitor_;
};

} // namespace kr
