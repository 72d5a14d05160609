#pragma once

#include <QWidget>
#include <functional>
#include <optional>

namespace kr {

class ViewTuningState;

// A track's narrow volume control: a block track, a unity mark at the middle
// and a left-pointing caret at the volume (2 at the top). A drag sets the
// volume in whole block steps and shows the dragged value until released.
class VolumeCaret final : public QWidget {
public:
    VolumeCaret(float playVol, ViewTuningState& viewTuning, std::function<void(float)> onVolChange,
                QWidget* parent = nullptr);

    void setPlayVol(float playVol);
    // Volume steps for a height: one per block row, at least one.
    static int64_t stepCount(double height, int64_t blockY);

    bool isDragging() const { return isDragging_; }
    // The caret position 0...1 drawn now.
    double position() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void drag(double y);

    float playVol_;
    ViewTuningState& viewTuning_;
    std::function<void(float)> onVolChange_;
    bool isDragging_ = false;
    std::optional<double> localVol_;
};

} // namespace kr
