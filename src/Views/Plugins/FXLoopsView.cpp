/*
 * Shows one side's effects at a time and keeps the widgets in step with the looper state.
 * placement_ and selectedSlot_ are the view's own state; effect data is read through chain() when
 * it is needed. Clicks go out through Actions, and a change in either chain comes back through the
 * subscriptions to refresh, which updates the side buttons, summary and cards and ends in
 * showDetail. The detail area then holds either the placeholder or a panel for the selected slot.
 */
#include "Views/Plugins/FXLoopsView.h"

#include "Audio/AUPluginHost.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Plugins/AUChainSection.h"
#include "Views/Plugins/ColoredLabel.h"
#include "Views/Plugins/FXSideButton.h"
#include "Views/Plugins/FXSlotCard.h"
#include "Views/Plugins/FXSlotDetailPanel.h"
#include "Views/Plugins/FXSlotDetailPlaceholder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace kr {

namespace {

const QColor kLoopsBackground = QColor::fromRgbF(0.06f, 0.06f, 0.08f);

// Pairs a placement with the colour and text prefix handed to the chain section; a placement other
// than inputRouting counts as output.
AUChainSection::Side chainSide(RuntimeFXPlacement placement) {
    if (placement == RuntimeFXPlacement::inputRouting)
        return {placement, QColor::fromHsvF(0.3f, 0.5f, 0.8f), "inFx"};
    return {placement, QColor::fromHsvF(0.08f, 0.55f, 0.85f), "outFx"};
}

// Only for indices 0 to 2.
const FXSlot& slotAt(const RuntimeFXChainState& chain, int64_t index) {
    return *chain.slot(index);
}

} // namespace

FXSlotEffect FXLoopsView::nextEffect(FXSlotEffect after) {
    if (after == FXSlotEffect::off) return kFXSlotEffectPalette.front();
    const auto found = std::ranges::find(kFXSlotEffectPalette, after);
    // Testing for a miss first keeps found + 1 from stepping past the end. The last palette entry
    // also leads to off, which closes the cycle.
    if (found == kFXSlotEffectPalette.end() || found + 1 == kFXSlotEffectPalette.end())
        return FXSlotEffect::off;
    return *(found + 1);
}

FXLoopsView::FXLoopsView(LooperState& state, ViewTuningState& viewTuning, Actions* actions,
                         AUPluginHost* pluginHost, OpenWindow openWindow, QWidget* parent)
    : QWidget(parent), state_(state), viewTuning_(viewTuning), actions_(actions),
      pluginHost_(pluginHost) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    auto* sides = new QHBoxLayout;
    sides->setSpacing(0);
    inputButton_ = new FXSideButton(
        "Input", [this] { choose(RuntimeFXPlacement::inputRouting); }, this);
    outputButton_ = new FXSideButton(
        "Master", [this] { choose(RuntimeFXPlacement::trackOutput); }, this);
    summary_ = coloredLabel("", KorvalinFonts::secondary(10), grey(0.55f), this);
    sides->addWidget(inputButton_);
    sides->addWidget(outputButton_);
    sides->addStretch();
    sides->addWidget(summary_);
    stack->addLayout(sides);

    auto* cardRow = new QHBoxLayout;
    cardRow->setSpacing(12);
    cardRow->addStretch();
    for (int64_t i = 0; i < 3; ++i) {
        cards_[i] = makeCard(i);
        cardRow->addWidget(cards_[i]);
    }
    cardRow->addStretch();
    stack->addLayout(cardRow);

    chainSection_ = new AUChainSection(state_, actions_, std::move(openWindow), this);
    stack->addWidget(chainSection_);

    detailArea_ = new QWidget(this);
    // A fixed height keeps the rest of the layout still when placeholder and panel swap.
    detailArea_->setFixedHeight(kDetailHeight);
    detailStack_ = new QStackedLayout(detailArea_);
    placeholder_ = new FXSlotDetailPlaceholder(detailArea_);
    detailStack_->addWidget(placeholder_);
    stack->addWidget(detailArea_);
    stack->addStretch();

    // Subscribed only once the widgets exist, since refresh uses the buttons, cards and detail
    // area. Both chains are watched, though refresh draws only the chosen side.
    const auto changed = [this](const RuntimeFXChainState&) { refresh(); };
    watches_.push_back(state_.inputFX.subscribe(changed));
    watches_.push_back(state_.outputFX.subscribe(changed));
    choose(RuntimeFXPlacement::inputRouting);
}

FXSideButton& FXLoopsView::sideButton(RuntimeFXPlacement side) const {
    return side == RuntimeFXPlacement::inputRouting ? *inputButton_ : *outputButton_;
}

const RuntimeFXChainState& FXLoopsView::chain() const {
    return placement_ == RuntimeFXPlacement::inputRouting ? state_.inputFX.get()
                                                          : state_.outputFX.get();
}

void FXLoopsView::choose(RuntimeFXPlacement side) {
    placement_ = side;
    // The same index means a different slot on the other side, so the selection is dropped.
    // showDetail then deletes an open panel, and it relies on this: its test for keeping a panel
    // does not compare sides.
    selectedSlot_.reset();
    chainSection_->setSide(chainSide(side));
    refresh();
}

// The callbacks hold only the index and read placement_ when they run, so the same three cards
// serve both sides. Cycling or setting an effect also selects the slot, even without Actions;
// stepping the stage and clearing leave the selection alone.
FXSlotCard* FXLoopsView::makeCard(int64_t index) {
    FXSlotCard::Callbacks callbacks{
        .onCycle =
            [this, index] {
                // Worked out before the action, which may change the slot it is read from.
                const FXSlotEffect next = nextEffect(slotAt(chain(), index).effect);
                if (actions_) {
                    if (next == FXSlotEffect::off)
                        actions_->clearFXSlot(placement_, index);
                    else
                        actions_->setFXSlotEffect(placement_, index, next);
                }
                selectedSlot_ = index;
                refresh();
            },
        .onCycleStage =
            [this, index] {
                if (actions_) actions_->cycleFXSlotStage(placement_, index);
            },
        .onClear =
            [this, index] {
                if (actions_) actions_->clearFXSlot(placement_, index);
            },
        .onSetEffect =
            [this, index](FXSlotEffect effect) {
                if (actions_) actions_->setFXSlotEffect(placement_, index, effect);
                selectedSlot_ = index;
                refresh();
            },
    };
    return new FXSlotCard(index, std::move(callbacks), this);
}

void FXLoopsView::refresh() {
    inputButton_->setShown(placement_ == RuntimeFXPlacement::inputRouting);
    outputButton_->setShown(placement_ == RuntimeFXPlacement::trackOutput);
    summary_->setText(QString::fromStdString(chain().summary()));
    // With nothing selected, the empty optional equals no index, so no card is marked.
    for (int64_t i = 0; i < 3; ++i)
        cards_[i]->setSlot(slotAt(chain(), i), selectedSlot_ == i);
    showDetail();
}

void FXLoopsView::showDetail() {
    // The range is tested before slotAt, which dereferences its result without a check. A selected
    // slot whose effect is off counts as not loaded and gets the placeholder with a hint.
    const bool loaded = selectedSlot_ && *selectedSlot_ >= 0 && *selectedSlot_ < 3 &&
                        slotAt(chain(), *selectedSlot_).effect != FXSlotEffect::off;
    if (!loaded) {
        delete panel_;
        panel_ = nullptr;
        placeholder_->setHint(selectedSlot_, chain());
        detailStack_->setCurrentWidget(placeholder_);
        return;
    }
    const int64_t index = *selectedSlot_;
    const FXSlot& slot = slotAt(chain(), index);
    // The same slot at the same stage keeps its faders, so a drag goes on.
    if (panel_ && panel_->slotIndex() == index && panel_->slot().effect == slot.effect &&
        panel_->slot().stage == slot.stage) {
        panel_->setValues(slot);
        return;
    }
    delete panel_;
    const RuntimeFXPlacement side = placement_;
    // Turns an Actions setter into a callback for the panel. Side and index are captured by value,
    // so the panel writes to the slot it was built for, while actions_ is tested at each call.
    const auto call = [this, side,
                       index](void (Actions::*set)(RuntimeFXPlacement, int64_t, float)) {
        return [this, side, index, set](float value) {
            if (actions_) (actions_->*set)(side, index, value);
        };
    };
    panel_ = new FXSlotDetailPanel(slot, index, viewTuning_, call(&Actions::setFXSlotParam1),
                                   call(&Actions::setFXSlotParam2), call(&Actions::setFXSlotMix),
                                   detailArea_);
    detailStack_->addWidget(panel_);
    // Adding a widget does not bring it to the front, as the stack already has the placeholder.
    detailStack_->setCurrentWidget(panel_);
}

// The effect list is asked for at each show event, not in the constructor; without a host it is
// empty.
void FXLoopsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    chainSection_->setAvailable(pluginHost_ ? pluginHost_->discover(kPluginTypeEffect, "Effect")
                                            : std::vector<AUComponentInfo>{});
}

void FXLoopsView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kLoopsBackground);
}

} // namespace kr
