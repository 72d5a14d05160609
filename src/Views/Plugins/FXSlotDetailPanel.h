#pragma once

#include "Audio/FXSlot.h"

#include <QWidget>
#include <array>
#include <functional>

class QLabel;

namespace kr {

class PixelHFader;
class ViewTuningState;

// The selected effect slot's name, stage, description and three faders (its
// two parameters and mix) for the parameter set of its current stage.
class FXSlotDetailPanel final : public QWidget {
public:
    using Change = std::function<void(float)>;

    FXSlotDetailPanel(const FXSlot& slot, int64_t slotIndex, ViewTuningState& viewTuning,
                      Change onParam1, Change onParam2, Change onMix, QWidget* parent = nullptr);

    // The same slot's new values: the faders and percentages follow.
    void setValues(const FXSlot& slot);

    static QColor panelColor(const FXSlot& slot);
    // The stored value as a whole percentage ("130%", "-20%").
    static QString percentage(float value);

    const FXSlot& slot() const { return slot_; }
    int64_t slotIndex() const { return slotIndex_; }
    QLabel& header() const { return *header_; }
    PixelHFader& fader(int row) const { return *faders_[row]; }
    QLabel& percentLabel(int row) const { return *percents_[row]; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void addParamRow(int row, const QString& label, const QColor& color, Change onChange);

    FXSlot slot_;
    int64_t slotIndex_;
    ViewTuningState& viewTuning_;
    int nameWidth_ = 55;
    QLabel* header_;
    std::array<PixelHFader*, 3> faders_{};
    std::array<QLabel*, 3> percents_{};
};

} // namespace kr
