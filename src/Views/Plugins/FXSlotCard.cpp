/*
 * Draws one runtime effect slot and reports clicks on it through callbacks. setSlot stores a copy
 * of the slot and the selection flag and sets the labels and stage control from them; paintEvent
 * takes fill and outline from the same copy. The static colour methods work from the slot's effect
 * and stage, so text and outline share one colour. The card does not change its own slot on a
 * click: it shows a new one when setSlot is called.
 */
#include "Views/Plugins/FXSlotCard.h"

#include "Audio/RuntimeFXChainState.h"
#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"
#include "Theme/VX.h"
#include "Views/Plugins/ColoredLabel.h"
#include "Views/Plugins/FXStageControl.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace kr {

namespace {

constexpr QSize kCardSize{110, 90};
constexpr int kEmptyStageHeight = 20;

// Clamped because QColor::fromHsvF gives an invalid colour when a component is above 1.
QColor hsb(float hue, float saturation, double brightness) {
    return QColor::fromHsvF(hue, saturation, static_cast<float>(std::clamp(brightness, 0.0, 1.0)));
}

QLabel* centredLabel(const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

float FXSlotCard::hue(FXSlotEffect effect) {
    switch (effect) {
    case FXSlotEffect::delay:
        return 0.58f;
    case FXSlotEffect::grit:
        return 0.03f;
    case FXSlotEffect::crush:
        return 0.83f;
    case FXSlotEffect::filter:
        return 0.5f;
    case FXSlotEffect::hall:
        return 0.75f;
    case FXSlotEffect::chorus:
        return 0.35f;
    case FXSlotEffect::phaser:
        return 0.45f;
    case FXSlotEffect::flanger:
        return 0.15f;
    case FXSlotEffect::chopper:
        return 0.08f;
    case FXSlotEffect::radio:
        return 0.1f;
    case FXSlotEffect::wobble:
        return 0.9f;
    case FXSlotEffect::ghost:
        return 0.6f;
    // ring takes the fallback hue 0. So would off, but the colour methods give it a grey or a
    // theme colour without asking for a hue.
    case FXSlotEffect::ring:
    case FXSlotEffect::off:
        break;
    }
    return 0.0f;
}

QColor FXSlotCard::effectColor(const FXSlot& slot) {
    if (slot.effect == FXSlotEffect::off) return grey(0.5f);
    // Gets brighter with the stage: 1 gives 0.75, 2 gives 0.9, and 3 would give 1.05, which hsb
    // clamps to 1.
    return hsb(hue(slot.effect), 0.6f, 0.6 + 0.15 * static_cast<double>(slot.stage));
}

QString FXSlotCard::stageName(int64_t stage) {
    return QString::fromUtf8(stageNumeral(stage));
}

QColor FXSlotCard::bgColor(const FXSlot& slot, bool isSelected) {
    const bool loaded = slot.effect != FXSlotEffect::off;
    // Legacy mode ignores isSelected here, as paintEvent marks the selection by the outline
    // instead. The loaded fill stays dark: stage 2 gives 0.06 + 0.06 = 0.12.
    if (UIPrefKey::currentMode() == UIMode::legacy)
        return loaded ? hsb(hue(slot.effect), 0.3f, 0.06 + 0.03 * static_cast<double>(slot.stage))
                      : grey(0.08f);
    // Selection is tested first, so a selected card has the same fill whether loaded or empty.
    if (isSelected) return withAlpha(VX::accent, 0.3f);
    return loaded ? withAlpha(VX::accent, 0.22f) : VX::surface;
}

FXSlotCard::FXSlotCard(int64_t slotIndex, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)) {
    setFixedSize(kCardSize);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(6);
    stack->addStretch();
    auto* caption = centredLabel(KorvalinFonts::secondary(9), this);
    caption->setText("SLOT " + QString::number(slotIndex + 1));
    setTextColor(*caption, grey(0.55f));
    stack->addWidget(caption);
    name_ = centredLabel(KorvalinFonts::brand(15), this);
    stack->addWidget(name_);
    stage_ = new FXStageControl(this);
    // The stage control is a button and takes its own left clicks, so stepping the stage does not
    // also cycle the effect through mouseReleaseEvent.
    connect(stage_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onCycleStage) callbacks_.onCycleStage();
    });
    stack->addWidget(stage_, 0, Qt::AlignHCenter);
    stageName_ = centredLabel(KorvalinFonts::brand(10), this);
    stack->addWidget(stageName_);
    emptySpace_ = new QWidget(this);
    emptySpace_->setFixedHeight(kEmptyStageHeight);
    stack->addWidget(emptySpace_);
    stack->addStretch();
    // Comes last because setSlot uses the labels, stage control and spacer built above.
    setSlot({}, false);
}

void FXSlotCard::setSlot(const FXSlot& slot, bool isSelected) {
    slot_ = slot;
    selected_ = isSelected;
    const bool loaded = slot.effect != FXSlotEffect::off;
    const QColor color = effectColor(slot);
    name_->setText(loaded ? QString::fromUtf8(displayName(slot.effect)) : QStringLiteral("—"));
    setTextColor(*name_, color);
    stage_->setStage(slot.stage, color);
    stageName_->setText(stageName(slot.stage));
    setTextColor(*stageName_, withAlpha(color, 0.85f));
    // The stage control and its name show only for a loaded slot; otherwise the blank strip takes
    // their place.
    stage_->setVisible(loaded);
    stageName_->setVisible(loaded);
    emptySpace_->setVisible(!loaded);
    update();
}

std::unique_ptr<QMenu> FXSlotCard::makeMenu() {
    // The caller owns the menu. Its entries are connected with the card as context, so they call
    // nothing once the card is gone.
    auto menu = std::make_unique<QMenu>();
    menu->addAction("Off", this, [this] {
        if (callbacks_.onClear) callbacks_.onClear();
    });
    menu->addSeparator();
    for (FXSlotEffect effect : kFXSlotEffectPalette)
        menu->addAction(QString::fromUtf8(displayName(effect)), this, [this, effect] {
            if (callbacks_.onSetEffect) callbacks_.onSetEffect(effect);
        });
    return menu;
}

void FXSlotCard::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the card does nothing, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        callbacks_.onCycle)
        callbacks_.onCycle();
}

void FXSlotCard::contextMenuEvent(QContextMenuEvent* event) {
    // exec returns only when the menu has closed; the temporary pointer keeps the menu alive until
    // then and deletes it afterwards.
    makeMenu()->exec(event->globalPos());
}

void FXSlotCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool legacy = UIPrefKey::currentMode() == UIMode::legacy;
    const bool loaded = slot_.effect != FXSlotEffect::off;
    const QColor fill = bgColor(slot_, selected_);
    if (!legacy) {
        painter.fillRect(rect(), fill);
        return;
    }
    const QColor color = effectColor(slot_);
    const QColor outline = selected_ ? withAlpha(color, 0.85f)
                           : loaded  ? withAlpha(color, 0.45f)
                                     : grey(0.3f);
    const double line = selected_ ? 2 : 1;
    painter.setPen(QPen(outline, line));
    painter.setBrush(fill);
    // The pen is centred on the path, so the path moves in by half its width: 0.5 for the 1-pixel
    // line, 1 for the 2-pixel line of a selected card. Otherwise the widget's edge would cut the
    // outline.
    const double inset = line / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 6, 6);
}

} // namespace kr
