#pragma once

#include "Audio/FXSlot.h"

#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QMenu;

namespace kr {

class FXStageControl;

// One runtime effect slot of the FX Loops window, 110 × 90: its number, its
// effect and, while loaded, its stage bars and stage name. A click cycles the
// effect, the bars cycle the stage, a right click offers every effect.
class FXSlotCard final : public QWidget {
public:
    struct Callbacks {
        std::function<void()> onCycle;
        std::function<void()> onCycleStage;
        std::function<void()> onClear;
        std::function<void(FXSlotEffect)> onSetEffect;
    };

    FXSlotCard(int64_t slotIndex, Callbacks callbacks, QWidget* parent = nullptr);

    void setSlot(const FXSlot& slot, bool isSelected);

    // The effect's hue; 0 for off, which is drawn grey.
    static float hue(FXSlotEffect effect);
    static QColor effectColor(const FXSlot& slot);
    // "I", "II", "III" for stages 0 to 2, else "?".
    static QString stageName(int64_t stage);
    // The fill; the look is read now.
    static QColor bgColor(const FXSlot& slot, bool isSelected);

    // The right-click menu: "Off", a separator, the palette.
    std::unique_ptr<QMenu> makeMenu();

    const FXSlot& slot() const { return slot_; }
    bool isSelected() const { return selected_; }
    QLabel& nameLabel() const { return *name_; }
    QLabel& stageLabel() const { return *stageName_; }
    FXStageControl& stageControl() const { return *stage_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Callbacks callbacks_;
    FXSlot slot_;
    bool selected_ = false;
    QLabel* name_;
    FXStageControl* stage_;
    QLabel* stageName_;
    QWidget* emptySpace_;
};

} // namespace kr
