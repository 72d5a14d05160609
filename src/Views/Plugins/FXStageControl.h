#pragma once

#include <QAbstractButton>
#include <cstdint>

namespace kr {

// Three 16 × 5 bars, 4 apart: bar i is lit in the slot's colour while i is at
// or below the stage, else grey.
class FXStageControl final : public QAbstractButton {
public:
    explicit FXStageControl(QWidget* parent = nullptr);

    void setStage(int64_t stage, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int64_t stage_ = 0;
    QColor color_;
};

} // namespace kr
