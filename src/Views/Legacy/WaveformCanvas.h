#pragma once

#include "Audio/CellArray.h"
#include "Audio/TapeBuffer.h"
#include "Audio/TransportState.h"
#include "Kit/FrameClock.h"

#include <QImage>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace kr {

class LooperState;
class ShapesState;
class ViewTuningState;

// One track row of the legacy look: the track's tape over the view window,
// snapped to the block grid, with the loop, beat grid, reference, clipping,
// recording tint and play head over it. It repaints on the frame clock while
// shown and the transport runs; stopped, only when what it shows changes. A click (its release)
// seeks, sets a loop point or toggles the loop by the modifiers held.
class WaveformCanvas final : public QWidget {
public:
    // What the parent gives each row.
    struct TrackData {
        // The track's tape on its current side; none: the background only.
        std::shared_ptr<TapeBuffer> tape;
        // Its other side, read by cells that reference that side.
        std::shared_ptr<TapeBuffer> tapeB;
        int64_t trackIndex = 0;
        std::optional<CellArrayRef<int64_t>> cellRefSource;
        bool isActiveTrack = false;
        bool isMuted = false;
        int64_t trackSideValue = 0;
        bool trackRefOn = false;
        int64_t trackRefStart = 0;
        int64_t trackRefLen = 0;
        bool operator==(const TrackData&) const = default;
    };
    struct Callbacks {
        std::function<void(int64_t)> onSeek;
        std::function<void(int64_t)> onSetLoopIn;
        std::function<void(int64_t)> onSetLoopOut;
        std::function<void()> onToggleLoop;
    };

    // Everything one paint reads, taken from the looper state and the view
    // tuning at the start of the paint.
    struct Inputs {
        TrackData track;
        bool loopActive = false;
        int64_t loopIn = 0;
        int64_t loopOut = 0;
        int64_t loopDivisions = 4;
        int64_t tapeLength = 0;
        int64_t syncedMaxWriteEnd = 0;
        int64_t headPos = 0;
        bool isRecording = false;
        float playVol = 1;
        double latencyMs = 0;
        int64_t trackCount = 1;
        int64_t beats = 0;
        int64_t blockX = 4;
        int64_t blockY = 4;
        bool halfWaveform = false;
        double waveformFloorDb = -35;
        // None: the plain drawing.
        const ShapesState* shapes = nullptr;
        bool operator==(const Inputs&) const = default;
    };

    enum class ClickTarget { loopIn, loopOut, toggleLoop, seek };

    WaveformCanvas(LooperState& state, ViewTuningState& viewTuning, const ShapesState* shapes,
                   FrameClock& clock = FrameClock::main(), QWidget* parent = nullptr);

    void setTrack(TrackData track);
    void setCallbacks(Callbacks callbacks);
    const TrackData& track() const { return track_; }
    Inputs inputs() const;

    // The view window and the frame under a position.
    static int64_t viewStart(const Inputs& in);
    static int64_t viewLen(const Inputs& in);
    static std::pair<int64_t, int64_t> loopWindow(const Inputs& in);
    static int64_t samplePos(const Inputs& in, double x, double width);
    // The linear peak of each of `columns` columns, four probes at most each.
    static std::vector<double> columnPeaks(const Inputs& in, int64_t columns);
    // Shift first, then Ctrl (the command key) or Super, then Alt.
    static ClickTarget clickTarget(Qt::KeyboardModifiers modifiers);

    // One whole row, background included.
    static void paint(QPainter& painter, QSizeF size, const Inputs& in);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // What a paint showed: the inputs, the tapes' samples as they stood (their
    // marks) and the track's cell sources. An equal look draws the same row.
    struct Look {
        Inputs in;
        std::array<uint64_t, 2> marks;
        std::array<int64_t, TransportState::kCellsPerTrack> cells;
        bool operator==(const Look&) const = default;
    };
    Look look() const;
    void nextFrame();

    LooperState& state_;
    ViewTuningState& viewTuning_;
    const ShapesState* shapes_;
    FrameClock& clock_;
    TrackData track_;
    Callbacks callbacks_;
    Subscription frames_;
    std::optional<Look> drawn_;
    QImage picture_;
};

} // namespace kr
