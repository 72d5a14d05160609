#pragma once

#include "Input/InputBinding.h"
#include "Input/RegisteredAction.h"
#include "Platform/Text/UUID.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace kr {

// A place in the action list for one action's row. The row is made anew only
// when what it shows changed; the old one goes once its events are done (its
// chip's click may be what changed it).
class ActionSlot final : public QWidget {
public:
    struct Content {
        std::string id;
        std::string name;
        ActionCategory category = ActionCategory::app;
        std::vector<InputBinding> bindings;
        QColor tint;
        bool zebra = false;
        bool operator==(const Content&) const = default;
    };

    const Content& content() const { return content_; }
    void present(const RegisteredAction& action, Content content,
                 std::function<void(const UUID&)> onRemove, std::function<void()> onListen);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    Content content_;
    QWidget* row_ = nullptr;
};

} // namespace kr
