#pragma once

#include "Kit/FrameClock.h"
#include "KorvalinMode/KRStageLayout.h"
#include "KorvalinMode/KRStageModel.h"
#include "Views/Help/HelpCover.h"

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <optional>

namespace kr {

class Actions;
class LooperState;
class ViewTuningState;

// A pointer gesture on the stage.
struct KRDrag {
    // Where the last scrub step was taken, or where the press was.
    double lastX = 0;
    // The press has become a drag for good.
    bool moved = false;
    // Monotonic seconds of the last scrub step; 0 before the first.
    double lastSeek = 0;
};

// The stage: the lanes, painted by the stage model, and the performer's
// pointer on them. Once per frame of the frame clock the model is stepped and
// only what it found changed is painted and repainted: a stopped stage the gem
// alone, a still one nothing. Whatever else asks for a repaint between two
// frames (a window above, an expose) gets the frame already drawn. A click
// places the head, picks a lane or sets a loop point by the modifiers held at
// release; a horizontal drag scrubs the head by the pointer's travel; dropped
// files go to the audio import. While the guide is open it covers the stage,
// and a click on it closes it. Everything goes through the actions; without
// them the pointer does nothing. Main thread.
class KRStageCanvas final : public QWidget {
public:
    // Horizontal travel beyond this makes a press a drag.
    static constexpr double kDragThreshold = 4;
    // At most one scrub step per frame.
    static constexpr double kScrubInterval = 1.0 / 60;
    // Travel up to this fraction of the tape area scrubs 1:1 with the view.
    static constexpr double kFineTravel = 0.006;
    static constexpr double kFlickGain = 1.4;
    static constexpr int kHelpInset = HelpCover::kInset;
    static constexpr double kFloorDbWithoutTuning = -60;
    // Scales whose pixels meet whole points within this many points (1.25, 1.5,
    // 1.75, 2 …) repaint exactly what changed; others a pixel more or less.
    static constexpr int kMaxPixelGrid = 8;

    // snapshot: drawn once by the snapshot harness: the cursor fully arrived
    // and no drops.
    KRStageCanvas(LooperState& state, Actions* actions, ViewTuningState* viewTuning, bool snapshot,
                  FrameClock& clock, QWidget* parent = nullptr);

    // The layout for the canvas's current size and track count.
    KRStageLayout stageLayout() const;
    const std::optional<KRDrag>& drag() const { return drag_; }
    // The guide's cover, shown while the state's showHelp is on.
    QWidget* helpCover() const { return helpCover_; }
    // How many frames the stage model has painted, whole or in part.
    int64_t framesDrawn() const { return framesDrawn_; }
    // How many tiles of the lanes' spikes the model has rasterised.
    int64_t tilesRasterised() const { return model_.tilesRasterised(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Whether the frame at this scale must be drawn again: a new frame of the
    // clock, a new size or scale, or no clock to wait for while hidden (an
    // offscreen rendering).
    bool frameIsStale(double displayScale) const;
    QSize framePixels(double displayScale) const;
    // The background's colour under the screen's tint, blended as a painter
    // blends them.
    static QColor backdrop();
    // The model's frame drawn whole.
    void drawFrame(double displayScale);
    // The model's frame drawn where it changed; that region, in points.
    QRegion drawChanges(double displayScale);
    QRegion stepModel(double displayScale);
    // Paints the model's frame over the background already filled in `due`.
    void paintModel(const QRegion& due);
    // The clock's new frame, drawn and repainted where it changed.
    void nextFrame();
    void pointerMoved(double x);
    void scrubTo(double x);
    void click(QPointF at, Qt::KeyboardModifiers modifiers);

    LooperState& state_;
    Actions* actions_;
    ViewTuningState* viewTuning_;
    bool snapshot_;
    FrameClock& clock_;
    KRStageModel model_;
    // The frame last drawn, in device pixels, and the clock's frame it shows.
    QImage frame_;
    int64_t frameOfClock_ = -1;
    int64_t framesDrawn_ = 0;
    std::optional<KRDrag> drag_;
    QPointer<QWidget> helpCover_;
    Subscription frames_;
};

} // namespace kr
