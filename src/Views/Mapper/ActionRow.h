#pragma once

#include "Input/InputBinding.h"
#include "Input/RegisteredAction.h"
#include "Platform/Text/UUID.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <vector>

namespace kr {

// One row of the mapping window's action list: name and id, category badge,
// the binding chips and the Listen button, in the columns of the list header.
class ActionRow final : public QWidget {
public:
    static constexpr int kNameWidth = 220;
    static constexpr int kCategoryWidth = 110;
    static constexpr int kListenWidth = 90;
    static constexpr int kSpacing = 8;
    static constexpr int kPadX = 14;

    ActionRow(const RegisteredAction& action, const std::vector<InputBinding>& bindings,
              const QColor& accent, bool editable, bool zebra,
              std::function<void(const UUID&)> onRemove, std::function<void()> onListen,
              QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* nameColumn(const RegisteredAction& action);
    QWidget* categoryColumn(const RegisteredAction& action);
    QWidget* listenColumn(bool editable, std::function<void()> onListen);

    QColor accent_;
    bool zebra_;
    bool hovering_ = false;
};

} // namespace kr
