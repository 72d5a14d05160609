#pragma once

#include "Input/InputBinding.h"
#include "Platform/Text/UUID.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <vector>

namespace kr {

// The bindings of one action as a row of removable chips, in list order; "—" for none.
class BindingChips final : public QWidget {
public:
    BindingChips(const std::vector<InputBinding>& bindings, const QColor& accent,
                 std::function<void(const UUID&)> onRemove, QWidget* parent = nullptr);
};

} // namespace kr
