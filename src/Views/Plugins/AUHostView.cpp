/*
 * Lays out six plug-in cards, two each for instruments, input effects and output effects. A change
 * in any of the three slot lists runs showSlots, which sets the info of all cards again. Clicks go
 * the other way, through each card's callbacks to the controller or the window opener, and do not
 * change a card here. The choice of plug-ins to load is looked up when the view is shown, not when
 * it is built.
 */
#include "Views/Plugins/AUHostView.h"

#include "Audio/AUPluginHost.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Plugins/AUSlotCard.h"
#include "Views/Plugins/ColoredLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kr {

namespace {

const QColor kBackground = QColor::fromRgbF(0.06f, 0.06f, 0.08f);
const QColor kInstrumentColor = QColor::fromHsvF(0.55f, 0.5f, 0.6f);
const QColor kInputColor = QColor::fromHsvF(0.3f, 0.5f, 0.6f);
const QColor kOutputColor = QColor::fromHsvF(0.08f, 0.5f, 0.6f);

QLabel* sectionHeader(const QString& title, QColor color, QWidget* parent) {
    // 0.85: at 0.7 the darker accents fall below 3 : 1 on the panel.
    color.setAlphaF(0.85f);
    return coloredLabel(title, KorvalinFonts::secondary(10), color, parent);
}

} // namespace

AUHostView::AUHostView(LooperState& state, Actions* actions, AUPluginHost* pluginHost,
                       OpenWindow openWindow, QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions), pluginHost_(pluginHost),
      openWindow_(std::move(openWindow)) {
    // The order is a rule that other code relies on: instruments at 0 and 1, input effects at 2
    // and 3, output effects at 4 and 5. The addCardRow calls, showSlots and showEvent all pick
    // cards by these positions.
    cards_ = {instrumentCard(0),
              instrumentCard(1),
              effectCard(RuntimeFXPlacement::inputRouting, 0),
              effectCard(RuntimeFXPlacement::inputRouting, 1),
              effectCard(RuntimeFXPlacement::trackOutput, 0),
              effectCard(RuntimeFXPlacement::trackOutput, 1)};

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(16);
    stack->addWidget(coloredLabel("AU PLUGINS", KorvalinFonts::brand(14),
                                  QColor::fromRgbF(1, 1, 1, 0.5f), this));
    stack->addWidget(sectionHeader("INSTRUMENTS", kInstrumentColor, this));
    addCardRow(*stack, 0);
    stack->addSpacing(8);
    stack->addWidget(sectionHeader("INPUT EFFECTS", kInputColor, this));
    addCardRow(*stack, 2);
    stack->addSpacing(8);
    stack->addWidget(sectionHeader("OUTPUT EFFECTS", kOutputColor, this));
    addCardRow(*stack, 4);
    stack->addStretch();
    stack->addWidget(coloredLabel("MIDI: ch0-1 → Inst 1, ch2 → Inst 2",
                                  KorvalinFonts::secondary(10), QColor::fromRgbF(1, 1, 1, 0.4f),
                                  this));

    // The delivered list is ignored, as showSlots reads all three itself; the generic parameter
    // lets one lambda serve every subscription.
    const auto show = [this](const auto&) { showSlots(); };
    watches_.push_back(state_.auInstrumentSlots.subscribe(show));
    watches_.push_back(state_.auInputEffectSlots.subscribe(show));
    watches_.push_back(state_.auOutputEffectSlots.subscribe(show));
    // Fills the cards at once, so they do not depend on a first change. The cards must exist by
    // now.
    showSlots();
}

// Places the card at firstCard and the one after it, so firstCard + 1 must be a valid position.
// The stretches on both sides keep the pair centred.
void AUHostView::addCardRow(QLayout& stack, int firstCard) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch();
    row->addWidget(cards_[firstCard], 0, Qt::AlignVCenter);
    row->addWidget(cards_[firstCard + 1], 0, Qt::AlignVCenter);
    row->addStretch();
    // The cast is unchecked: the caller must pass a QVBoxLayout, since QLayout itself has no
    // addLayout.
    static_cast<QVBoxLayout&>(stack).addLayout(row);
}

// Each callback copies the slot and looks at actions_ only when it runs; without a controller none
// of them does anything, opening the editor included. The title counts from 1 and the key from 0:
// slot 0 is "INST 1" with key "inst0".
AUSlotCard* AUHostView::instrumentCard(int64_t slot) {
    AUSlotCard::Callbacks callbacks{
        .onLoad =
            [this, slot](const AUComponentInfo& c) {
                if (actions_) actions_->loadAUInstrument(slot, c.componentDescription, c.name);
            },
        .onUnload =
            [this, slot] {
                if (actions_) actions_->unloadAUInstrument(slot);
            },
        .onBypass =
            [this, slot](bool bypass) {
                if (actions_) actions_->bypassAUInstrument(slot, bypass);
            },
        .onOpenUI =
            [this, slot] {
                if (actions_ && openWindow_)
                    openWindow_("au-plugin", "inst" + std::to_string(slot));
            },
    };
    return new AUSlotCard("INST " + QString::number(slot + 1), kInstrumentColor,
                          std::move(callbacks), this);
}

// Works like instrumentCard, with the placement passed along in every command. Any placement other
// than inputRouting counts as output, so slot 1 of trackOutput is titled "OUT FX 2" and has the
// key "outFx1".
AUSlotCard* AUHostView::effectCard(RuntimeFXPlacement placement, int64_t slot) {
    const bool input = placement == RuntimeFXPlacement::inputRouting;
    // AUChainSection forms its keys the same way, from a prefix and the slot index, for the same
    // "au-plugin" window; keep the two alike.
    const std::string key = (input ? "inFx" : "outFx") + std::to_string(slot);
    AUSlotCard::Callbacks callbacks{
        .onLoad =
            [this, placement, slot](const AUComponentInfo& c) {
                if (actions_)
                    actions_->loadAUEffect(placement, slot, c.componentDescription, c.name);
            },
        .onUnload =
            [this, placement, slot] {
                if (actions_) actions_->unloadAUEffect(placement, slot);
            },
        .onBypass =
            [this, placement, slot](bool bypass) {
                if (actions_) actions_->bypassAUEffect(placement, slot, bypass);
            },
        .onOpenUI =
            [this, key] {
                if (actions_ && openWindow_) openWindow_("au-plugin", key);
            },
    };
    return new AUSlotCard((input ? "IN FX " : "OUT FX ") + QString::number(slot + 1),
                          input ? kInputColor : kOutputColor, std::move(callbacks), this);
}

void AUHostView::showSlots() {
    const auto& instruments = state_.auInstrumentSlots.get();
    const auto& inputs = state_.auInputEffectSlots.get();
    const auto& outputs = state_.auOutputEffectSlots.get();
    // A list may be shorter than the two cards that show it. With one instrument loaded into a
    // list of one, the second card gets the empty info instead of a read past the end. Entries
    // after the second are not shown.
    const auto entry = [](const std::vector<AUSlotInfo>& slots, size_t i) {
        return i < slots.size() ? slots[i] : AUSlotInfo::empty;
    };
    // One pass serves a slot of each kind: i = 1 sets cards 1, 3 and 5.
    for (size_t i = 0; i < 2; ++i) {
        cards_[i]->setInfo(entry(instruments, i));
        cards_[2 + i]->setInfo(entry(inputs, i));
        cards_[4 + i]->setInfo(entry(outputs, i));
    }
}

// Asks the host again at each show event, so the choices follow what it finds then. Without a host
// every card gets an empty list.
void AUHostView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto instruments = pluginHost_
                                 ? pluginHost_->discover(kPluginTypeInstrument, "Instrument")
                                 : std::vector<AUComponentInfo>{};
    const auto effects = pluginHost_ ? pluginHost_->discover(kPluginTypeEffect, "Effect")
                                     : std::vector<AUComponentInfo>{};
    // The first two cards take instruments; the other four share one effect list, whether for
    // input or output.
    for (size_t i = 0; i < cards_.size(); ++i)
        cards_[i]->setAvailable(i < 2 ? instruments : effects);
}

// Fills the whole widget, whatever part was asked for; the cards and labels are child widgets and
// paint on top.
void AUHostView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kBackground);
}

} // namespace kr
