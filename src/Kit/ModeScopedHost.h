#pragma once

#include "Platform/Settings/DefaultsValue.h"
#include "State/UIMode.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

namespace kr {

// Holds content that starts afresh whenever the look changes: the factory's
// widget is discarded, with all its local state, and a new one is built. A
// write of "uiMode" that leaves the look as it was rebuilds nothing.
class ModeScopedHost final : public QWidget {
public:
    using Factory = std::function<QWidget*()>;

    explicit ModeScopedHost(Factory factory, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    UIMode mode() const { return mode_; }

private:
    void lookChanged();
    void build();

    Factory factory_;
    DefaultsValue<std::string> look_;
    UIMode mode_;
    QPointer<QWidget> content_;
};

} // namespace kr
