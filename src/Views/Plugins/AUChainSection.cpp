/*
 * Shows one of the looper state's two effect slot lists, chosen by setSide, and turns clicks into
 * controller commands. A command does not touch the rows itself: they are rebuilt by showSlots
 * when the subscribed list reports a change. The add menu is filled separately by setAvailable.
 * Rows keep the placement they were made with, while the menu reads the current side at the click.
 */
#include "Views/Plugins/AUChainSection.h"

#include "State/Actions.h"
#include "State/LooperState.h"
#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Plugins/AUChainNodeRow.h"
#include "Views/Plugins/ColoredLabel.h"
#include "Views/Plugins/PaintedMenuButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace kr {

namespace {} // namespace

AUChainSection::AUChainSection(LooperState& state, Actions* actions, OpenWindow openWindow,
                               QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions), openWindow_(std::move(openWindow)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);

    auto* header = new QHBoxLayout;
    title_ = new QLabel("AUv3 CHAIN", this);
    title_->setFont(KorvalinFonts::secondary(9));
    count_ = new QLabel(this);
    count_->setFont(KorvalinFonts::secondary(9));
    setTextColor(*count_, grey(0.55f));
    header->addWidget(title_);
    header->addStretch();
    header->addWidget(count_);
    stack->addLayout(header);

    // A nested layout holds the place between header and button, so rows added later still land
    // above the Add Effect button.
    rowStack_ = new QVBoxLayout;
    rowStack_->setSpacing(5);
    stack->addLayout(rowStack_);

    addEffect_ = new PaintedMenuButton(
        [this](QPainter& painter, const QRect& area) { paintAddEffect(painter, area); }, this);
    addEffect_->setFont(KorvalinFonts::secondary(10));
    addEffect_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // One line of the "+" font plus 10, which matches the 5 above and below that paintAddEffect
    // leaves.
    addEffect_->setFixedHeight(QFontMetrics(KorvalinFonts::brand(13)).height() + 10);
    stack->addWidget(addEffect_);

    // Must come after the widgets are made: setSide colours the title, fills the rows and the
    // count, and shows or hides the button.
    setSide({RuntimeFXPlacement::inputRouting, QColor::fromHsvF(0.3f, 0.5f, 0.8f), "inFx"});
    setAvailable({});
}

// side_ is stored first because showSlots builds rows through makeRow, which reads the placement,
// colour and key prefix from it. The title gets the side's colour at 0.9 opacity.
void AUChainSection::setSide(const Side& side) {
    side_ = side;
    QColor titleColor = side.color;
    titleColor.setAlphaF(0.9f);
    setTextColor(*title_, titleColor);
    // Every placement other than inputRouting selects the output list.
    const auto& slots = side.placement == RuntimeFXPlacement::inputRouting
                            ? state_.auInputEffectSlots
                            : state_.auOutputEffectSlots;
    watch_ = slots.subscribe([this](const std::vector<AUSlotInfo>& now) { showSlots(now); });
    // Shows the current slots directly, so a switch of side does not have to wait for the next
    // change of the list.
    showSlots(slots.get());
}

// Replaces the whole menu. Each action copies its component, since it is used long after the
// caller's list may be gone, and reads side_.placement only when triggered, so the menu need not
// be refilled after setSide.
void AUChainSection::setAvailable(const std::vector<AUComponentInfo>& available) {
    QMenu& menu = addEffect_->clearedMenu();
    for (const AUComponentInfo& component : available)
        menu.addAction(QString::fromStdString(component.name + " — " + component.manufacturerName),
                       this, [this, component] {
                           if (actions_)
                               actions_->addAUEffectNode(
                                   side_.placement, component.componentDescription, component.name);
                       });
}

void AUChainSection::showSlots(const std::vector<AUSlotInfo>& slots) {
    // Deleting a widget also takes it out of its layout, so only rows_ is left to clear.
    for (AUChainNodeRow* row : rows_)
        delete row;
    rows_.clear();
    // The number shown counts loaded rows, but commands need the index in the list. With slots 0
    // and 3 loaded, the second row shows 2 and acts on slot 3. Entries from kChainSlots on are not
    // shown.
    for (size_t slot = 0; slot < slots.size() && slot < kChainSlots; ++slot) {
        if (!slots[slot].loaded) continue;
        rows_.push_back(
            makeRow(static_cast<int>(rows_.size()) + 1, static_cast<int64_t>(slot), slots[slot]));
        rowStack_->addWidget(rows_.back());
    }
    const auto loaded = static_cast<int>(rows_.size());
    // Three loaded slots read "3/8"; an empty chain shows no count.
    count_->setText(loaded > 0 ? QString("%1/%2").arg(loaded).arg(kChainSlots) : QString());
    addEffect_->setVisible(loaded < kChainSlots);
    update();
}

// The callbacks copy placement, slot and key, so a row keeps acting on the slot it was built for
// whatever side_ holds later. The key joins prefix and slot index: "inFx" and 3 give "inFx3".
AUChainNodeRow* AUChainSection::makeRow(int position, int64_t slot, const AUSlotInfo& info) {
    const RuntimeFXPlacement placement = side_.placement;
    const std::string key = side_.keyPrefix + std::to_string(slot);
    AUChainNodeRow::Callbacks callbacks{
        .onBypass =
            [this, placement, slot](bool bypass) {
                if (actions_) actions_->bypassAUEffect(placement, slot, bypass);
            },
        .onOpenUI =
            [this, key] {
                if (openWindow_) openWindow_("au-plugin", key);
            },
        .onRemove =
            [this, placement, slot] {
                if (actions_) actions_->removeAUEffectNode(placement, slot);
            },
    };
    return new AUChainNodeRow(position, info, side_.color, std::move(callbacks), this);
}

void AUChainSection::paintAddEffect(QPainter& painter, const QRect& area) const {
    const bool legacy = UIPrefKey::currentMode() == UIMode::legacy;
    const QRectF box = QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = legacy ? 5 : 0;
    painter.setBrush(grey(0.05f));
    if (legacy) {
        QPen dashed(grey(0.3f), 1);
        // Dash lengths are in pen widths; at width 1 that is 4 pixels drawn and 3 left open.
        dashed.setDashPattern({4, 3});
        painter.setPen(dashed);
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.drawRoundedRect(box, radius, radius);

    const QFont plusFont = KorvalinFonts::brand(13);
    const QRect content = area.adjusted(10, 5, -10, -5);
    painter.setFont(plusFont);
    painter.setPen(side_.color);
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, "+");
    // Measured in the font of the "+", not the label's smaller one, so the gap of 6 starts where
    // the sign ends.
    const int labelLeft = content.left() + QFontMetrics(plusFont).horizontalAdvance("+") + 6;
    painter.setFont(KorvalinFonts::secondary(10));
    painter.setPen(grey(0.6f));
    painter.drawText(QRect(labelLeft, content.top(), content.right() - labelLeft, content.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, "Add Effect");
}

} // namespace kr
