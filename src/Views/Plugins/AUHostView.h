#pragma once

#include "Audio/RuntimeFXPlacement.h"
#include "Platform/Queues/Subscription.h"
#include "Views/Plugins/OpenWindow.h"

#include <QWidget>
#include <array>
#include <vector>

namespace kr {

class AUPluginHost;
class AUSlotCard;
class Actions;
class LooperState;

// The AU Plugins window's content: cards for the two instrument slots and the
// first two slots of each effect chain. It draws the looper state's slot
// mirrors and acts only through Actions; without Actions its controls do
// nothing, without a host its pickers offer only "None".
class AUHostView final : public QWidget {
public:
    AUHostView(LooperState& state, Actions* actions, AUPluginHost* pluginHost,
               OpenWindow openWindow, QWidget* parent = nullptr);

    // Instruments 1 and 2, input effects 1 and 2, output effects 1 and 2.
    const std::array<AUSlotCard*, 6>& cards() const { return cards_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void addCardRow(QLayout& stack, int firstCard);
    AUSlotCard* instrumentCard(int64_t slot);
    AUSlotCard* effectCard(RuntimeFXPlacement placement, int64_t slot);
    void showSlots();

    LooperState& state_;
    Actions* actions_;
    AUPluginHost* pluginHost_;
    OpenWindow openWindow_;
    std::array<AUSlotCard*, 6> cards_{};
    std::vector<Subscription> watches_;
};

} // namespace kr
