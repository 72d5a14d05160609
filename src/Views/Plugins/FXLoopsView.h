#pragma once

#include "Audio/FXSlotEffect.h"
#include "Audio/RuntimeFXChainState.h"
#include "Audio/RuntimeFXPlacement.h"
#include "Platform/Queues/Subscription.h"
#include "Views/Plugins/OpenWindow.h"

#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QStackedLayout;

namespace kr {

class AUChainSection;
class AUPluginHost;
class Actions;
class FXSideButton;
class FXSlotCard;
class FXSlotDetailPanel;
class FXSlotDetailPlaceholder;
class LooperState;
class ViewTuningState;

// The FX Loops window's content: a side switch (input or "Master"), the
// side's three runtime effect slots, its plug-in chain and the selected
// slot's detail. It reads the looper state and acts only through Actions.
class FXLoopsView final : public QWidget {
public:
    static constexpr int kDetailHeight = 108;

    FXLoopsView(LooperState& state, ViewTuningState& viewTuning, Actions* actions,
                AUPluginHost* pluginHost, OpenWindow openWindow, QWidget* parent = nullptr);

    // The effect a click moves to: delay after off, then the palette in
    // order, then off after ghost or after anything not in the palette.
    static FXSlotEffect nextEffect(FXSlotEffect after);

    RuntimeFXPlacement placement() const { return placement_; }
    std::optional<int64_t> selectedSlot() const { return selectedSlot_; }
    const std::array<FXSlotCard*, 3>& cards() const { return cards_; }
    FXSideButton& sideButton(RuntimeFXPlacement side) const;
    QLabel& summaryLabel() const { return *summary_; }
    AUChainSection& chainSection() const { return *chainSection_; }
    QWidget& detailArea() const { return *detailArea_; }
    // Null while the placeholder shows.
    FXSlotDetailPanel* detailPanel() const { return panel_; }
    FXSlotDetailPlaceholder& placeholder() const { return *placeholder_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const RuntimeFXChainState& chain() const;
    void choose(RuntimeFXPlacement side);
    FXSlotCard* makeCard(int64_t index);
    void refresh();
    void showDetail();

    LooperState& state_;
    ViewTuningState& viewTuning_;
    Actions* actions_;
    AUPluginHost* pluginHost_;
    RuntimeFXPlacement placement_ = RuntimeFXPlacement::inputRouting;
    std::optional<int64_t> selectedSlot_;

    FXSideButton* inputButton_;
    FXSideButton* outputButton_;
    QLabel* summary_;
    std::array<FXSlotCard*, 3> cards_{};
    AUChainSection* chainSection_;
    QWidget* detailArea_;
    QStackedLayout* detailStack_;
    FXSlotDetailPanel* panel_ = nullptr;
    FXSlotDetailPlaceholder* placeholder_;
    std::vector<Subscription> watches_;
};

} // namespace kr
