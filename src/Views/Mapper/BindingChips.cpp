/*
 * Builds one chip per binding in the constructor, or a dash when there are none; a changed list
 * needs a new widget.
 */
#include "Views/Mapper/BindingChips.h"

#include "Views/Controls/InputRoutingText.h"
#include "Views/Controls/MapperStyle.h"
#include "Views/Mapper/Chip.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kr {

BindingChips::BindingChips(const std::vector<InputBinding>& bindings, const QColor& accent,
                           std::function<void(const UUID&)> onRemove, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (bindings.empty()) {
        layout->addWidget(inputRoutingLabel(
            QStringLiteral("—"), mapperFont(12, VXWeight::regular, FontDesign::monospaced),
            ToolkitStyle::tertiary, this));
    }
    for (const InputBinding& binding : bindings) {
        // Each chip gets its own copy of onRemove and the id, since a click may come after
        // `bindings` is gone.
        auto* chip = new Chip(
            QString::fromStdString(binding.label()), accent,
            [onRemove, id = binding.id] { onRemove(id); }, this);
        layout->addWidget(chip, 0, Qt::AlignVCenter);
    }
    // Takes up the spare width, so the chips stay at the left.
    layout->addStretch(1);
}

} // namespace kr
