/*
 * Shows a single hint line on a plain plate. The label starts empty; setHint fills it with the
 * text that the static hint() derives from the selection and the chain, and neither of the two is
 * kept.
 */
#include "Views/Plugins/FXSlotDetailPlaceholder.h"

#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Plugins/ColoredLabel.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kr {

FXSlotDetailPlaceholder::FXSlotDetailPlaceholder(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    hint_ = coloredLabel("", KorvalinFonts::secondary(10), grey(0.55f), this);
    stack->addWidget(hint_);
    stack->addStretch();
}

QString FXSlotDetailPlaceholder::hint(std::optional<int64_t> selectedSlot,
                                      const RuntimeFXChainState& chain) {
    const FXSlot* slot = selectedSlot ? chain.slot(*selectedSlot) : nullptr;
    // A selected slot that is off, or for which the chain returns null, falls through to the
    // second text. The dereference there is valid because an absent selection has returned here.
    if (!selectedSlot || (slot && slot->effect != FXSlotEffect::off))
        return "Click a slot to load an effect · right-click for menu";
    // Slots count from 0 and are shown from 1, so a selection of 2 reads "SLOT 3".
    return "SLOT " + QString::number(*selectedSlot + 1) +
           " is empty — click a slot to cycle an effect in";
}

void FXSlotDetailPlaceholder::setHint(std::optional<int64_t> selectedSlot,
                                      const RuntimeFXChainState& chain) {
    hint_->setText(hint(selectedSlot, chain));
}

void FXSlotDetailPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = grey(0.06f);
    if (UIPrefKey::currentMode() != UIMode::legacy) {
        painter.fillRect(rect(), fill);
        return;
    }
    painter.setPen(QPen(grey(0.28f), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

} // namespace kr
