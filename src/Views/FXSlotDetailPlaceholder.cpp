/*
 * Shows one line of advice at the top of a dark panel, chosen from the selected slot and the state
 * of the chain. The label has no text until setHint() is called; hint() holds the choice of text
 * and touches no widget. The panel's shape depends on the look at the time of painting.
 */
#include "Views/FXSlotDetailPlaceholder.h"

#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kr {

FXSlotDetailPlaceholder::FXSlotDetailPlaceholder(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    hint_ = new QLabel(this);
    hint_->setFont(KorvalinFonts::secondary(10));
    QPalette palette = hint_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.55f, 0.55f, 0.55f));
    hint_->setPalette(palette);
    stack->addWidget(hint_);
    stack->addStretch();
}

QString FXSlotDetailPlaceholder::hint(std::optional<int64_t> selectedSlot,
                                      const RuntimeFXChainState& chain) {
    RuntimeFXChainState copy = chain;
    // The lookup runs on the copy, so the caller's const chain is left alone. The pointer points
    // into that copy and must not outlive this call.
    const FXSlot* slot = selectedSlot ? copy.slot(*selectedSlot) : nullptr;
    if (!selectedSlot || (slot && slot->effect != FXSlotEffect::off))
        return "Click a slot to load an effect · right-click for menu";
    // Reached when the selected slot is off or the chain returns no slot for it. Slots count from
    // 0 but are shown from 1, so slot 0 reads "SLOT 1".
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
    const QColor fill = QColor::fromRgbF(0.06f, 0.06f, 0.06f);
    if (UIPrefKey::currentMode() != UIMode::legacy) {
        painter.fillRect(rect(), fill);
        return;
    }
    painter.setPen(QPen(QColor::fromRgbF(0.28f, 0.28f, 0.28f), 1));
    painter.setBrush(fill);
    // Half a pixel in, the 1-wide outline covers the widget's edge pixels in full instead of
    // straddling its border.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

} // namespace kr
