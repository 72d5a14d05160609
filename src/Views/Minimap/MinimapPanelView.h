#pragma once

#include "State/UIMode.h"

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QPainter;

namespace kr {

class KerfinState;
class LooperState;
class TapeBuffer;
class ViewTuningState;

// The minimap window's content: the looper's active tape, the sampler's
// buffer and the fixed routing diagram, each in a titled strip, rebuilt 30
// times a second while on screen. It only reads; it takes no input.
class MinimapPanelView final : public QWidget {
public:
    static constexpr double kStripHeight = 46;

    // The view-tuning block grid and waveform form of one paint.
    struct Blocks {
        int64_t x = 4;
        int64_t y = 4;
        bool halfWaveform = false;
    };
    // What the looper canvas reads of the looper state; the tape is held for
    // the whole paint.
    struct LooperInputs {
        std::shared_ptr<TapeBuffer> tape;
        int64_t tapeLength = 0;
        int64_t loopIn = 0;
        int64_t loopOut = 0;
        int64_t headPos = 0;
    };

    MinimapPanelView(LooperState& looperState, KerfinState& kerfinState,
                     ViewTuningState& viewTuning, QWidget* parent = nullptr);

    // The three canvases, drawn over what lies below them (the strip).
    static void paintLooper(QPainter& painter, QSizeF size, const LooperInputs& in, Blocks blocks);
    static void paintSampler(QPainter& painter, QSizeF size, const KerfinState& state,
                             Blocks blocks);
    static void paintRouting(QPainter& painter, QSizeF size, UIMode look);
    // A strip's canvas area: its background, the content, then its outline.
    static void paintStrip(QPainter& painter, QSizeF size, UIMode look,
                           const std::function<void(QPainter&)>& content);

    LooperInputs looperInputs() const;
    Blocks blocks() const;
    bool isTicking() const { return timer_.isActive(); }
    // Seconds since 2001-01-01 UTC at the last tick; 0 before the first.
    double refreshToken() const { return refreshToken_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    void applyLook();

    LooperState& looperState_;
    KerfinState& kerfinState_;
    ViewTuningState& viewTuning_;
    QTimer timer_;
    double refreshToken_ = 0;
    QLabel* header_ = nullptr;
    QLabel* titles_[3] = {};
    QWidget* canvases_[3] = {};
};

} // namespace kr
