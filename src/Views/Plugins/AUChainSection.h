#pragma once

#include "Audio/AUComponentInfo.h"
#include "Audio/RuntimeFXPlacement.h"
#include "Platform/Queues/Subscription.h"
#include "State/AUSlotInfo.h"
#include "Views/Plugins/OpenWindow.h"

#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace kr {

class AUChainNodeRow;
class Actions;
class LooperState;
class PaintedMenuButton;

// The plug-in effect chain of one side of the FX Loops window: a header with
// the count of loaded slots, one row per loaded slot in slot order, and the
// Add Effect menu while the chain has room.
class AUChainSection final : public QWidget {
public:
    static constexpr int kChainSlots = 8;

    struct Side {
        RuntimeFXPlacement placement = RuntimeFXPlacement::inputRouting;
        QColor color;
        std::string keyPrefix; // "inFx" or "outFx"
    };

    AUChainSection(LooperState& state, Actions* actions, OpenWindow openWindow,
                   QWidget* parent = nullptr);

    void setSide(const Side& side);
    void setAvailable(const std::vector<AUComponentInfo>& available);

    const std::vector<AUChainNodeRow*>& rows() const { return rows_; }
    QLabel& countLabel() const { return *count_; }
    PaintedMenuButton& addEffectMenu() const { return *addEffect_; }

private:
    void showSlots(const std::vector<AUSlotInfo>& slots);
    AUChainNodeRow* makeRow(int position, int64_t slot, const AUSlotInfo& info);
    void paintAddEffect(QPainter& painter, const QRect& area) const;

    LooperState& state_;
    Actions* actions_;
    OpenWindow openWindow_;
    Side side_;
    QLabel* title_;
    QLabel* count_;
    QVBoxLayout* rowStack_;
    std::vector<AUChainNodeRow*> rows_;
    PaintedMenuButton* addEffect_;
    Subscription watch_;
};

} // namespace kr
